// SPDX-License-Identifier: LGPL-2.1-or-later
// The names the monitor tracks for each connection, from the bus's notices
// and its answers to RequestName, without a bus.
#include "connection_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::tool {
namespace {

using Names = std::vector<std::string>;

TEST(ConnectionNamesTest, CountsNamesHeldQueuedForAndHeldEarlier) {
    ConnectionNames names;
    names.OwnerChanged(":1.1", ":1.1");  // joined
    names.OwnerChanged("org.zelk.A", ":1.1");
    EXPECT_EQ(names.RecipientNamesOf("org.zelk.A"), (Names{":1.1", "org.zelk.A"}));
    EXPECT_EQ(names.RecipientNamesOf(":1.1"), (Names{":1.1", "org.zelk.A"}));

    // Queued behind the owner: counted for the queued connection, while a
    // call to the name still reaches the owner.
    names.NameRequested(":1.2", 7, "org.zelk.A");
    names.RequestAnswered(":1.2", 7, 2);
    EXPECT_EQ(names.RecipientNamesOf(":1.2"), (Names{":1.2", "org.zelk.A"}));
    EXPECT_EQ(names.RecipientNamesOf("org.zelk.A"), (Names{":1.1", "org.zelk.A"}));

    // Refused, failed, or an answer to no RequestName: nothing held.
    names.NameRequested(":1.3", 4, "org.zelk.A");
    names.RequestAnswered(":1.3", 4, 3);
    names.NameRequested(":1.3", 5, "org.zelk.B");
    names.RequestAnswered(":1.3", 5, 0);
    names.RequestAnswered(":1.3", 6, 1);
    EXPECT_EQ(names.RecipientNamesOf(":1.3"), (Names{":1.3"}));

    // The queued connection takes over; the old owner keeps the name among
    // those it held.
    names.OwnerChanged("org.zelk.A", ":1.2");
    EXPECT_EQ(names.RecipientNamesOf("org.zelk.A"), (Names{":1.2", "org.zelk.A"}));
    EXPECT_EQ(names.RecipientNamesOf(":1.1"), (Names{":1.1", "org.zelk.A"}));

    // Nobody owns the name: a call to it has no recipient's names.
    names.OwnerChanged("org.zelk.A", "");
    EXPECT_EQ(names.RecipientNamesOf("org.zelk.A"), Names{});
    EXPECT_EQ(names.RecipientNamesOf(":1.2"), (Names{":1.2", "org.zelk.A"}));
}

TEST(ConnectionNamesTest, ForgetsAConnectionThatLeft) {
    ConnectionNames names;
    names.OwnerChanged("org.zelk.A", ":1.1");
    names.NameRequested(":1.1", 9, "org.zelk.B");
    names.OwnerChanged(":1.1", "");  // left
    EXPECT_EQ(names.RecipientNamesOf(":1.1"), (Names{":1.1"}));
    // An answer after it left is not taken for it.
    names.RequestAnswered(":1.1", 9, 1);
    EXPECT_EQ(names.RecipientNamesOf(":1.1"), (Names{":1.1"}));
}

}  // namespace
}  // namespace zelk::tool
