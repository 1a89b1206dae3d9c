// zelk-ac check on the shipped example and on fixture trees: the decision,
// what made it, and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk_ac_runner.h"

namespace {

using zelk::testing::ConfigTree;
using zelk::testing::RunZelkAc;

const std::string kExample = ZELK_TEST_SOURCE_DIR "/../examples/desktop";

std::vector<std::string> CheckArgs(const std::string& root, std::vector<std::string> caller,
                                   const std::string& interface, const std::string& member,
                                   const std::string& destination = "org.qel.DesktopSettings") {
    std::vector<std::string> args = {"check", "--json", "--root", root, "--bus", "session"};
    args.insert(args.end(), caller.begin(), caller.end());
    args.insert(args.end(), {"--destination", destination, "--path", "/org/qel/DesktopSettings",
                             "--interface", interface, "--member", member});
    return args;
}

struct CheckCase {
    const char* name;
    std::vector<std::string> caller;
    std::string interface;
    std::string member;
    std::vector<std::string> extra;
    const char* decision;
    const char* decided_by;
    const char* subscriber;
    const char* requested;
    const char* granted;
    const char* library_reason;
};

class ExampleCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ExampleCheckTest, DecidesAndExplains) {
    const CheckCase& c = GetParam();
    std::vector<std::string> args = CheckArgs(kExample, c.caller, c.interface, c.member);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = RunZelkAc(args);
    const nlohmann::json result = run.Json();
    EXPECT_EQ(run.status, std::string(c.decision) == "allow" ? 0 : 1) << run.err;
    EXPECT_EQ(result["decision"], c.decision);
    ASSERT_EQ(result["checks"].size(), 1u) << run.out;
    const nlohmann::json& check = result["checks"][0];
    EXPECT_EQ(check["rule"], 0);
    EXPECT_EQ(check["rule_name"], "desktop-settings");
    EXPECT_EQ(check["outcome"], "decided");
    EXPECT_EQ(check["decided_by"], c.decided_by);
    EXPECT_EQ(check["subscriber"], c.subscriber);
    EXPECT_EQ(check["requested"], c.requested);
    EXPECT_EQ(check["granted"], c.granted);
    EXPECT_EQ(check["mode"], "whitelist");
    EXPECT_EQ(check["library_reason"], c.library_reason);
}

const std::string kOwnInterface = "org.qel.DesktopSettings";
const std::string kProperties = "org.freedesktop.DBus.Properties";

INSTANTIATE_TEST_SUITE_P(
    Example, ExampleCheckTest,
    ::testing::Values(
        CheckCase{"ToolWrites", {"--exe", "/usr/bin/qel-settings"}, kOwnInterface, "SetWallpaper",
                  {}, "allow", "executable", "settings-tool", "readwrite", "readwrite", ""},
        CheckCase{"ToolAddedAtEtcWrites", {"--exe", "/usr/local/bin/qel-settings"}, kOwnInterface,
                  "SetWallpaper", {}, "allow", "executable", "settings-tool", "readwrite",
                  "readwrite", ""},
        CheckCase{"AppReadsProperty", {"--exe", "/app/bin/notes", "--app-id", "org.qel.Notes"},
                  kProperties, "Get", {}, "allow", "application-id", "notes-app", "read", "read",
                  ""},
        CheckCase{"AppMayNotWrite", {"--exe", "/app/bin/notes", "--app-id", "org.qel.Notes"},
                  kOwnInterface, "SetWallpaper", {}, "deny", "application-id", "notes-app",
                  "readwrite", "read",
                  "caller exe=/app/bin/notes, quorvaneApplicationId = org.qel.Notes, "
                  "request_perm=readwrite, caller_perm=read"},
        CheckCase{"RequestInterfaceClassifies",
                  {"--exe", "/app/bin/notes", "--app-id", "org.qel.Notes"}, kOwnInterface, "GetAll",
                  {"--request-interface", kProperties}, "allow", "application-id", "notes-app",
                  "read", "read", ""},
        CheckCase{"StrangerGetsTheWhitelistDefault", {"--exe", "/usr/bin/other"},
                  "org.freedesktop.DBus.Introspectable", "Introspect", {}, "deny", "mode-default",
                  "", "read", "deny",
                  "caller exe=/usr/bin/other, request_perm=read, caller_perm=deny"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(CheckTest, TextNamesRuleDecisionCallerAndReason) {
    std::vector<std::string> args = CheckArgs(kExample, {"--exe", "/usr/bin/other"}, kOwnInterface,
                                              "SetWallpaper");
    args.erase(args.begin() + 1);  // no --json
    const auto run = RunZelkAc(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "rule 0 desktop-settings: deny\n"
              "  caller: exe \"/usr/bin/other\", application id \"\" (as given)\n"
              "  why: no subscriber identifies the caller, so the rule's mode \"whitelist\" grants "
              "\"deny\"; the call requests \"readwrite\", which the grant does not hold: denied\n"
              "  reason handed to the broker: caller exe=/usr/bin/other, request_perm=readwrite, "
              "caller_perm=deny\n");
}

TEST(CheckTest, CallNoRuleSelectsGoesThrough) {
    const auto run = RunZelkAc(CheckArgs(kExample, {"--exe", "/usr/bin/other"}, kOwnInterface,
                                         "SetWallpaper", "org.qel.Other"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.Json()["decision"], "allow");
    EXPECT_TRUE(run.Json()["checks"].empty());
}

TEST(CheckTest, MessageOutsideAPatternIsAllowedWithoutIdentity) {
    ConfigTree tree;
    tree.Write("usr/share", "entity.d/svc.object",
               R"({"name": "svc", "type": "object", "subtype": "dbus",
                   "attrs": {"dbus_type": "session", "dbus_destination": "org.qel.DesktopSettings",
                             "dbus_path": "/org/qel/Desktop*/Wallpaper"}})");
    tree.Write("usr/share", "mode.d/svc.mode", R"({"object": "svc", "mode": "whitelist"})");

    const auto run =
        RunZelkAc(CheckArgs(tree.root(), {"--exe", "/usr/bin/other"}, kOwnInterface, "Set"));
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json check = run.Json()["checks"][0];
    EXPECT_EQ(check["outcome"], "outside-pattern");
    EXPECT_EQ(check["excluding_field"], "path");
    EXPECT_EQ(check["identity_queried"], false);
}

TEST(CheckTest, BadArgumentsAreUsageErrors) {
    const std::vector<std::string> message = {"--destination", "d", "--path", "/p", "--interface",
                                              "i", "--member", "m"};
    const std::vector<std::vector<std::string>> cases = {
        {"--exe", "/x"},                          // no --bus
        {"--bus", "session"},                     // no caller
        {"--bus", "session", "--pid", "1", "--exe", "/x"},
        {"--bus", "session", "--app-id", "a"},    // --app-id without --exe
        {"--bus", "session", "--pid", "0"},
    };
    for (const auto& caller : cases) {
        std::vector<std::string> args = {"check", "--root", kExample};
        args.insert(args.end(), caller.begin(), caller.end());
        args.insert(args.end(), message.begin(), message.end());
        const auto run = RunZelkAc(args);
        EXPECT_EQ(run.status, 2) << caller.back() << ": " << run.err;
        EXPECT_FALSE(run.err.empty());
    }
}

}  // namespace
