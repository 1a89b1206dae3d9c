// SPDX-License-Identifier: LGPL-2.1-or-later
// Reloads on the reloader's own thread: nothing is built for an unchanged
// configuration, a storm of requests costs one build, a change made while a
// build waits is not lost, and results arrive through the descriptor.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>

#include "ac/rules_reloader.h"
#include "support/config_tree_writer.h"
#include "support/scratch_dir.h"

namespace {

using zelk::testing::DBusEntity;
using zelk::testing::WriteEntity;
using zelk::testing::WriteMode;

constexpr char kBus[] = "system";

class RulesReloaderTest : public ::testing::Test {
protected:
    RulesReloaderTest()
        : root_(scratch_.At("usr/share/qel/zelk/")),
          reloader_(kBus, zelk::ConfigRoots::UnderDirectory(scratch_.path())) {}

    void AddService(const std::string& name) {
        WriteEntity(root_, DBusEntity(name, kBus, {{"dbus_destination", "org.zelk." + name}}));
    }

    // Waits for the next result and takes it: 1 new rules, 0 nothing new.
    int NextResult(std::unique_ptr<ZelkAcRules>& rules) {
        struct pollfd pfd = {reloader_.fd(), POLLIN, 0};
        EXPECT_EQ(poll(&pfd, 1, 30000), 1) << "no result";
        return reloader_.Take(rules);
    }

    zelk::testing::ScratchDir scratch_;
    const std::string root_;
    zelk::RulesReloader reloader_;
};

TEST_F(RulesReloaderTest, BuildsNothingForAnUnchangedConfiguration) {
    AddService("a");
    std::unique_ptr<ZelkAcRules> rules = reloader_.BuildNow();
    ASSERT_EQ(rules->cache.rule_count(), 1u);
    ASSERT_EQ(reloader_.Request(), 0);
    std::unique_ptr<ZelkAcRules> next;
    EXPECT_EQ(NextResult(next), 0);
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(reloader_.builds(), 1u);
}

TEST_F(RulesReloaderTest, MergesAStormIntoOneBuildAndLosesNoChange) {
    AddService("a");
    std::unique_ptr<ZelkAcRules> rules = reloader_.BuildNow();
    AddService("b");
    for (int i = 0; i < 200; ++i) ASSERT_EQ(reloader_.Request(), 0);
    // Changed again while the build waits out its second: taken along.
    AddService("c");
    ASSERT_EQ(reloader_.Request(), 0);
    std::unique_ptr<ZelkAcRules> next;
    ASSERT_EQ(NextResult(next), 1);
    EXPECT_EQ(next->cache.rule_count(), 3u);
    EXPECT_EQ(reloader_.builds(), 2u);
    reloader_.Discard(std::move(rules));
    reloader_.Discard(std::move(next));
}

TEST_F(RulesReloaderTest, EachLaterChangeIsBuiltInItsTurn) {
    std::unique_ptr<ZelkAcRules> rules = reloader_.BuildNow();
    AddService("a");
    ASSERT_EQ(reloader_.Request(), 0);
    std::unique_ptr<ZelkAcRules> first;
    ASSERT_EQ(NextResult(first), 1);
    AddService("b");
    ASSERT_EQ(reloader_.Request(), 0);
    std::unique_ptr<ZelkAcRules> second;
    ASSERT_EQ(NextResult(second), 1);
    EXPECT_EQ(second->cache.rule_count(), 2u);
    EXPECT_EQ(reloader_.builds(), 3u);
}

TEST_F(RulesReloaderTest, TheFirstRequestBuildsWithoutAnEarlierBuild) {
    AddService("a");
    ASSERT_EQ(reloader_.Request(), 0);
    std::unique_ptr<ZelkAcRules> rules;
    ASSERT_EQ(NextResult(rules), 1);
    EXPECT_EQ(rules->cache.rule_count(), 1u);
    EXPECT_EQ(reloader_.Take(rules), 0);
}

}  // namespace
