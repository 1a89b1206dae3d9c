// SPDX-License-Identifier: LGPL-2.1-or-later
// ZelkAcDbusInitCache reads the fixed roots (in a private mount namespace):
// records of every level count, and the converter's messages are printed
// on standard output.
#include <gtest/gtest.h>

#include <string>

#include "ac/rule_cache.h"
#include "support/config_tree_writer.h"
#include "zelk_ac.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::testing::DBusEntity;
using zelk::testing::WriteEntity;
using zelk::testing::WriteMode;

class InitCache : public ::testing::Test {
protected:
    void TearDown() override {
        zelk::testing::ClearFixedRoots();
        // Installing an empty RuleCache after each test stops one test's rules from reaching the
        // next one through the active cache that ZelkAcDbusGetRule and ZelkAcDbusGetRuleSize read.
        zelk::InstallRuleCache(zelk::RuleCache());
    }
};

TEST_F(InitCache, BuildsFromTheFixedRoots) {
    WriteEntity(kUsrShareFolder, DBusEntity("a.service", "system", {{"dbus_path", "/a"}}));
    WriteEntity(kEtcFolder, DBusEntity("b.service", "system", {{"dbus_path", "/b"}}));
    // The /var/lib entity for a.service replaces the /usr/share one, so its rule carries path /a2,
    // and the two same-named entities still make a single rule.
    WriteEntity(kVarLibFolder, DBusEntity("a.service", "system", {{"dbus_path", "/a2"}}));
    WriteMode(kVarLibFolder, "b.service", kModeWhitelist);

    ASSERT_EQ(ZelkAcDbusInitCache("system"), 0);
    ASSERT_EQ(ZelkAcDbusGetRuleSize(), 2u);
    // The match string is built from dbus_path as a method_call rule with eavesdrop=true.
    EXPECT_STREQ(ZelkAcDbusGetRule(0, 0), "type=method_call,path=/a2,eavesdrop=true");
    EXPECT_STREQ(ZelkAcDbusGetRule(1, 0), "type=method_call,path=/b,eavesdrop=true");
    // The mode written at the /var/lib level reaches b.service's rule even though its entity lives
    // in /etc.
    EXPECT_EQ(zelk::ActiveRuleCache().rules[1].mode, kModeWhitelist);

    // No bus name: the cache stays as it was.
    EXPECT_EQ(ZelkAcDbusInitCache(nullptr), 0);
    EXPECT_EQ(ZelkAcDbusGetRuleSize(), 2u);
    // Rebuilding for the session bus, where nothing was written, empties the cache; the return
    // value is not checked here.
    ZelkAcDbusInitCache("session");
    EXPECT_EQ(ZelkAcDbusGetRuleSize(), 0u);
}

TEST_F(InitCache, PrintsConverterMessagesOnStandardOutput) {
    // A brace group with no count inside is rejected, and the test expects exactly two lines, in
    // this order.
    WriteEntity(kUsrShareFolder, DBusEntity("a", "system", {{"dbus_path", "{x}"}}));
    testing::internal::CaptureStdout();
    ZelkAcDbusInitCache("system");
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "convert_zelkregex_to_pcre: Regex grouping error: Invalid number of items between {}\n"
        "convert_zelkregex_to_pcre: Unable to parse input line '{x}'\n");
}

}  // namespace
