// SPDX-License-Identifier: LGPL-2.1-or-later
// The exported C functions on the cache as it is right after loading.
#include "zelk_ac.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Every output starts at 99, so the first checks prove that the call writes each non-null pointer.
// The later calls pass nulls to show that those outputs are skipped, and the all-null call must
// simply return.
TEST(LibVersion, WritesZeroTwoZeroAndSkipsNullPointers) {
    uint32_t major = 99, minor = 99, patch = 99;
    ZelkAcGetLibVersion(&major, &minor, &patch);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 2u);
    EXPECT_EQ(patch, 0u);

    minor = 99;
    ZelkAcGetLibVersion(nullptr, &minor, nullptr);
    EXPECT_EQ(minor, 2u);
    ZelkAcGetLibVersion(nullptr, nullptr, nullptr);
}

TEST(EmptyCache, HasNoRules) {
    EXPECT_EQ(ZelkAcDbusGetRuleSize(), 0);
    // With no rules loaded, a member-size query answers 65535 rather than 0, both for index 0 and
    // for the largest 16-bit index.
    EXPECT_EQ(ZelkAcDbusGetRuleMemberSize(0), 65535);
    EXPECT_EQ(ZelkAcDbusGetRuleMemberSize(65535), 65535);
    EXPECT_EQ(ZelkAcDbusGetRule(0, 0), nullptr);
    EXPECT_EQ(ZelkAcDbusGetRule(65535, 65535), nullptr);
}

TEST(EmptyCache, AllowsEveryMessageAndLeavesReasonUntouched) {
    ZelkAcDBusMessage message = {};
    message.rule_index = 0;
    message.pid = 1;
    message.path = "/org/example";
    message.interface = "org.example.Iface";
    message.member = "Set";
    message.destination = "org.example";
    message.request_interface = "org.example.Iface";
    // The reason pointer starts at a local sentinel so the test can tell whether the call wrote
    // through it; an allowed call must leave it pointing there.
    char sentinel = 0;
    char* reason = &sentinel;
    EXPECT_EQ(ZelkAcDBusCheckAuth(&message, &reason), 1);
    EXPECT_EQ(reason, &sentinel);
    EXPECT_EQ(ZelkAcDBusCheckAuth(&message, nullptr), 1);

    // Even with no path, interface, member or destination, an empty cache still answers 1 and
    // writes no reason.
    ZelkAcDBusMessage bare = {};  // every text null
    EXPECT_EQ(ZelkAcDBusCheckAuth(&bare, &reason), 1);
    EXPECT_EQ(reason, &sentinel);
}

}  // namespace
