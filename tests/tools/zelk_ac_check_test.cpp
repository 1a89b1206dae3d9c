// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac check on the shipped example and on fixture trees: the decision,
// what made it, and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelk_ac_runner.h"

namespace {

using zelk::testing::ConfigTree;
using zelk::testing::RunZelkAc;

// Root of the shipped desktop example. ZELK_TEST_SOURCE_DIR is joined to the literal by adjacent
// string-literal concatenation, so the path is fixed when the test is compiled.
const std::string kExample = ZELK_TEST_SOURCE_DIR "/../examples/desktop";

// Builds the argv for a JSON check of one method call on the session bus, always on path
// /org/qel/DesktopSettings. The caller's flags (--exe, --pid, --app-id) go between the bus and the
// message fields. The destination defaults to the example's service name, so tests pass one only
// to name an unselected service or a unique name.
std::vector<std::string> CheckArgs(const std::string& root, std::vector<std::string> caller,
                                   const std::string& interface, const std::string& member,
                                   const std::string& destination = "org.qel.DesktopSettings") {
    // "--json" must stay at index 1: the text-output test erases exactly args.begin() + 1 to drop
    // it.
    std::vector<std::string> args = {"check", "--json", "--root", root, "--bus", "session"};
    // The caller flags are copied in unchanged; an empty vector leaves the call without a caller,
    // which the tool treats as a usage error.
    args.insert(args.end(), caller.begin(), caller.end());
    // The message fields come last, so flags a caller appends afterwards, such as
    // --property-interface, follow --member.
    args.insert(args.end(), {"--destination", destination, "--path", "/org/qel/DesktopSettings",
                             "--interface", interface, "--member", member});
    return args;
}

// One call against the example's single rule and what check must report for it. The decision also
// fixes the expected exit status: "allow" means 0, anything else means 1.
struct CheckCase {
    const char* name;
    std::vector<std::string> caller;
    std::string interface;
    std::string member;
    std::vector<std::string> extra;
    const char* decision;
    // What identified the caller: "executable", "application-id", or "mode-default" when no
    // subscriber matched.
    const char* decided_by;
    // Name of the subject that matched; empty when the mode default decided.
    const char* subscriber;
    // Permission the call needs: "read" or "readwrite".
    const char* requested;
    // Permission the caller holds under the rule; "deny" when only the whitelist default applies.
    const char* granted;
    // Reason string expected both at the top level and in the rule entry; empty for every allowed
    // case.
    const char* library_reason;
};

// Parameterized over CheckCase so each call against the example becomes its own named test.
class ExampleCheckTest : public ::testing::TestWithParam<CheckCase> {};

// Every case runs against the example, which must have exactly one rule selecting all these calls:
// index 0, named desktop-settings, in whitelist mode. A second selecting rule would fail the size
// check.
TEST_P(ExampleCheckTest, DecidesAndExplains) {
    const CheckCase& c = GetParam();
    std::vector<std::string> args = CheckArgs(kExample, c.caller, c.interface, c.member);
    // Extra flags such as --property-interface are appended after --member, the last field
    // CheckArgs writes.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = RunZelkAc(args);
    const nlohmann::json result = run.Json();
    // stderr is printed on failure because a usage error would show up there and as exit status 2.
    EXPECT_EQ(run.status, std::string(c.decision) == "allow" ? 0 : 1) << run.err;
    EXPECT_EQ(result["decision"], c.decision);
    // The top-level reason must equal the rule's reason, so both are compared with the same
    // expected value.
    EXPECT_EQ(result["library_reason"], c.library_reason);
    // ASSERT rather than EXPECT, so the case stops before reading rules[0] from an empty array.
    ASSERT_EQ(result["rules"].size(), 1u) << run.out;
    const nlohmann::json& check = result["rules"][0];
    EXPECT_EQ(check["rule"], 0);
    EXPECT_EQ(check["rule_name"], "desktop-settings");
    EXPECT_EQ(check["decided_by"], c.decided_by);
    EXPECT_EQ(check["subscriber"], c.subscriber);
    EXPECT_EQ(check["requested"], c.requested);
    EXPECT_EQ(check["granted"], c.granted);
    EXPECT_EQ(check["mode"], "whitelist");
    // The same library_reason is expected in the rule entry as at the top level.
    EXPECT_EQ(check["library_reason"], c.library_reason);
}

// The service's own interface, used both as the called interface and as a property interface.
const std::string kOwnInterface = "org.qel.DesktopSettings";
// Get and Set on this interface are checked by the interface of the property they name, passed
// with --property-interface.
const std::string kProperties = "org.freedesktop.DBus.Properties";

// Two tool paths both match settings-tool by executable and get readwrite. The notes app is
// matched by application id and holds read. A Properties Get naming the service's interface
// requests read, while Set requests readwrite. GetAll called on the service's own interface,
// rather than on Properties, also requests readwrite. A stranger's Introspect falls to the
// whitelist default and is granted "deny". Each reason lists the caller's exe, then the
// application id when one was given, then request_perm and caller_perm.
INSTANTIATE_TEST_SUITE_P(
    Example, ExampleCheckTest,
    ::testing::Values(CheckCase{"ToolWrites",
                                {"--exe", "/usr/bin/qel-settings"},
                                kOwnInterface,
                                "SetWallpaper",
                                {},
                                "allow",
                                "executable",
                                "settings-tool",
                                "readwrite",
                                "readwrite",
                                ""},
                      CheckCase{"ToolAddedAtEtcWrites",
                                {"--exe", "/usr/local/bin/qel-settings"},
                                kOwnInterface,
                                "SetWallpaper",
                                {},
                                "allow",
                                "executable",
                                "settings-tool",
                                "readwrite",
                                "readwrite",
                                ""},
                      CheckCase{"AppReadsProperty",
                                {"--exe", "/app/bin/notes", "--app-id", "org.qel.Notes"},
                                kProperties,
                                "Get",
                                {"--property-interface", kOwnInterface},
                                "allow",
                                "application-id",
                                "notes-app",
                                "read",
                                "read",
                                ""},
                      CheckCase{"AppCallsAReadMember",
                                {"--exe", "/app/bin/notes", "--app-id", "org.qel.Notes"},
                                kOwnInterface,
                                "GetWallpaper",
                                {},
                                "allow",
                                "application-id",
                                "notes-app",
                                "read",
                                "read",
                                ""},
                      CheckCase{"AppMayNotSetProperty",
                                {"--exe", "/app/bin/notes", "--app-id", "org.qel.Notes"},
                                kProperties,
                                "Set",
                                {"--property-interface", kOwnInterface},
                                "deny",
                                "application-id",
                                "notes-app",
                                "readwrite",
                                "read",
                                "caller exe=/app/bin/notes, quorvaneApplicationId = org.qel.Notes, "
                                "request_perm=readwrite, caller_perm=read"},
                      CheckCase{"AppMayNotWrite",
                                {"--exe", "/app/bin/notes", "--app-id", "org.qel.Notes"},
                                kOwnInterface,
                                "SetWallpaper",
                                {},
                                "deny",
                                "application-id",
                                "notes-app",
                                "readwrite",
                                "read",
                                "caller exe=/app/bin/notes, quorvaneApplicationId = org.qel.Notes, "
                                "request_perm=readwrite, caller_perm=read"},
                      CheckCase{"OwnGetMethodIsAWrite",
                                {"--exe", "/app/bin/notes", "--app-id", "org.qel.Notes"},
                                kOwnInterface,
                                "GetAll",
                                {},
                                "deny",
                                "application-id",
                                "notes-app",
                                "readwrite",
                                "read",
                                "caller exe=/app/bin/notes, quorvaneApplicationId = org.qel.Notes, "
                                "request_perm=readwrite, caller_perm=read"},
                      CheckCase{"StrangerGetsTheWhitelistDefault",
                                {"--exe", "/usr/bin/other"},
                                "org.freedesktop.DBus.Introspectable",
                                "Introspect",
                                {},
                                "deny",
                                "mode-default",
                                "",
                                "read",
                                "deny",
                                "caller exe=/usr/bin/other, request_perm=read, caller_perm=deny"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// A rule on the service's interface (exact or a pattern), whitelist, and a
// subject that may read it; calls with and without an interface header,
// Properties calls naming their property's interface or not, and calls to a
// unique name with and without the recipient's names.
struct SelectionCase {
    // Used as the gtest test name.
    const char* name;
    const char* rule_interface;  // the rule's dbus_interface
    const char* interface;       // null: no --interface
    const char* member;
    const char* property_interface;  // null: no --property-interface
    // Bus name the call is addressed to. ":1.5" is a unique name that the rule can only reach
    // through recipient_names.
    std::string destination;
    // Each entry is passed as its own --recipient-name flag and must come back unchanged in
    // message.recipient_names.
    std::vector<std::string> recipient_names;
    // Whether the svc rule should select the call. When false, the rule list must be empty and the
    // caller null.
    bool selected;
    // Every unselected case expects "allow"; a selected case is allowed only if it requests read.
    const char* decision;
    const char* requested;  // when selected
};

// Parameterized over SelectionCase; each case builds its own config tree.
class SelectionCheckTest : public ::testing::TestWithParam<SelectionCase> {};

// Each case builds a fresh tree. It holds one session-bus object, svc, on the example's
// destination, with the case's interface (exact or a pattern) and whitelist mode, plus one exe
// subject, reader, granted only read. A selected read is therefore allowed and a selected write
// denied.
TEST_P(SelectionCheckTest, SelectsAsTheLibrarysJudge) {
    const SelectionCase& c = GetParam();
    ConfigTree tree;
    // rule_interface is pasted between raw-string pieces, so it must be text that keeps the JSON
    // valid; the values used hold no quotes.
    tree.Write("usr/share", "entity.d/svc.object",
               std::string(R"({"name": "svc", "type": "object", "subtype": "dbus",
                   "attrs": {"dbus_type": "session", "dbus_destination": "org.qel.DesktopSettings",
                             "dbus_interface": ")") +
                   c.rule_interface + R"("}})");
    tree.Write("usr/share", "mode.d/svc.mode", R"({"object": "svc", "mode": "whitelist"})");
    tree.Write("usr/share", "entity.d/reader.subject",
               R"({"name": "reader", "type": "subject", "subtype": "exe",
                   "attrs": {"exes": ["/usr/bin/reader"]}})");
    tree.Write("usr/share", "policy.d/reader.policy",
               R"({"policies": [{"subject": {"name": "reader"},
        "objects": [{"object": "svc", "operations": ["read"]}]}]})");

    // The object sets no dbus_path, and every case uses the path "/", so the cases differ only by
    // interface, member, property interface and destination.
    std::vector<std::string> args = {"check",         "--json",      "--root", tree.root(),
                                     "--bus",         "session",     "--exe",  "/usr/bin/reader",
                                     "--destination", c.destination, "--path", "/",
                                     "--member",      c.member};
    // A null field leaves the flag out. This differs from an empty string:
    // SetNamingAnEmptyInterfaceWritesEveryOne passes "" as the property interface.
    if (c.interface != nullptr) args.insert(args.end(), {"--interface", c.interface});
    if (c.property_interface != nullptr) {
        args.insert(args.end(), {"--property-interface", c.property_interface});
    }
    // One flag per name, in order, so the echoed array can be compared with the vector directly.
    for (const std::string& name : c.recipient_names) {
        args.insert(args.end(), {"--recipient-name", name});
    }
    const auto run = RunZelkAc(args);
    const nlohmann::json result = run.Json();
    EXPECT_EQ(run.status, std::string(c.decision) == "allow" ? 0 : 1) << run.err;
    EXPECT_EQ(result["decision"], c.decision);
    const nlohmann::json& message = result["message"];
    // The echoed message must show null for an absent flag and the string otherwise, so an empty
    // interface is never reported as no interface.
    EXPECT_EQ(message["interface"], c.interface ? nlohmann::json(c.interface) : nullptr);
    EXPECT_EQ(message["property_interface"],
              c.property_interface ? nlohmann::json(c.property_interface) : nullptr);
    // An empty vector must come back as an empty array.
    EXPECT_EQ(message["recipient_names"], c.recipient_names);
    // When no rule selects the call, the caller must stay null in the result: check does not
    // resolve who called.
    if (!c.selected) {
        EXPECT_TRUE(result["rules"].empty()) << run.out;
        EXPECT_TRUE(result["caller"].is_null()) << run.out;
        return;
    }
    // ASSERT keeps the indexing below from reading past an empty array.
    ASSERT_EQ(result["rules"].size(), 1u) << run.out;
    EXPECT_EQ(result["rules"][0]["rule_name"], "svc");
    EXPECT_EQ(result["rules"][0]["requested"], c.requested);
    // For a selected call the caller is reported, here from --exe.
    EXPECT_EQ(result["caller"]["exe"], "/usr/bin/reader");
}

// Exact rule key equal to the service's interface.
const char* const kSettings = "org.qel.DesktopSettings";
// Pattern that covers org.qel.DesktopSettings but not org.qel.Other.
const char* const kPattern = "org.qel.Desktop*";
const char* const kProps = "org.freedesktop.DBus.Properties";

// Properties Get and Set are selected by the interface of the named property, whether the key is
// exact or a pattern. A property on org.qel.Other is not selected. A Get with no property
// interface and a Set with an empty one are both selected, as read and as readwrite. A call with
// no interface header is selected under both keys, and "Write" then requests readwrite. A call to
// the unique name ":1.5" is selected because its recipient names include the service's name.
INSTANTIATE_TEST_SUITE_P(Selection, SelectionCheckTest,
                         ::testing::Values(SelectionCase{"GetUnderReadGrant",
                                                         kSettings,
                                                         kProps,
                                                         "Get",
                                                         kSettings,
                                                         kSettings,
                                                         {},
                                                         true,
                                                         "allow",
                                                         "read"},
                                           SelectionCase{"SetUnderReadGrant",
                                                         kSettings,
                                                         kProps,
                                                         "Set",
                                                         kSettings,
                                                         kSettings,
                                                         {},
                                                         true,
                                                         "deny",
                                                         "readwrite"},
                                           SelectionCase{"OtherInterfacesPropertyNotSelected",
                                                         kSettings,
                                                         kProps,
                                                         "Set",
                                                         "org.qel.Other",
                                                         kSettings,
                                                         {},
                                                         false,
                                                         "allow",
                                                         ""},
                                           SelectionCase{"PatternSeesThePropertysInterface",
                                                         kPattern,
                                                         kProps,
                                                         "Set",
                                                         kSettings,
                                                         kSettings,
                                                         {},
                                                         true,
                                                         "deny",
                                                         "readwrite"},
                                           SelectionCase{"PatternLeavesOtherInterfacesProperty",
                                                         kPattern,
                                                         kProps,
                                                         "Set",
                                                         "org.qel.Other",
                                                         kSettings,
                                                         {},
                                                         false,
                                                         "allow",
                                                         ""},
                                           SelectionCase{"GetNamingNoInterfaceReadsEveryOne",
                                                         kSettings,
                                                         kProps,
                                                         "Get",
                                                         nullptr,
                                                         kSettings,
                                                         {},
                                                         true,
                                                         "allow",
                                                         "read"},
                                           SelectionCase{"SetNamingAnEmptyInterfaceWritesEveryOne",
                                                         kSettings,
                                                         kProps,
                                                         "Set",
                                                         "",
                                                         kSettings,
                                                         {},
                                                         true,
                                                         "deny",
                                                         "readwrite"},
                                           SelectionCase{"NoInterfaceHeaderUnderAnExactKey",
                                                         kSettings,
                                                         nullptr,
                                                         "Write",
                                                         nullptr,
                                                         kSettings,
                                                         {},
                                                         true,
                                                         "deny",
                                                         "readwrite"},
                                           SelectionCase{"NoInterfaceHeaderUnderAPattern",
                                                         kPattern,
                                                         nullptr,
                                                         "Write",
                                                         nullptr,
                                                         kSettings,
                                                         {},
                                                         true,
                                                         "deny",
                                                         "readwrite"},
                                           SelectionCase{"UniqueNameThroughTheRecipientsNames",
                                                         kSettings,
                                                         kSettings,
                                                         "Write",
                                                         nullptr,
                                                         ":1.5",
                                                         {":1.5", kSettings},
                                                         true,
                                                         "deny",
                                                         "readwrite"}),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) {
                             // gtest requires parameter names made only of letters, digits and
                             // underscores, which every case name is.
                             return info.param.name;
                         });

// Without --json, check prints four lines for the one rule. They are the decision; the caller,
// marked "(as given)" because it came from flags, with an empty application id when none was
// passed; the explanation of grant against request; and the reason passed to the broker.
TEST(CheckTest, TextNamesRuleDecisionCallerAndReason) {
    std::vector<std::string> args =
        CheckArgs(kExample, {"--exe", "/usr/bin/other"}, kOwnInterface, "SetWallpaper");
    // Erases "--json", which CheckArgs always places at index 1.
    args.erase(args.begin() + 1);  // no --json
    const auto run = RunZelkAc(args);
    // A denial gives exit status 1 in text mode too.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "rule 0 desktop-settings: deny\n"
              "  caller: exe \"/usr/bin/other\", application id \"\" (as given)\n"
              "  why: no subscriber identifies the caller, so the rule's mode \"whitelist\" grants "
              "\"deny\"; the call requests \"readwrite\", which the grant does not hold: denied\n"
              "  reason handed to the broker: caller exe=/usr/bin/other, request_perm=readwrite, "
              "caller_perm=deny\n");
}

// With destination org.qel.Other no rule of the example selects the call, so even a stranger's
// write is allowed with status 0 and an empty rule list.
TEST(CheckTest, CallNoRuleSelectsGoesThrough) {
    const auto run = RunZelkAc(CheckArgs(kExample, {"--exe", "/usr/bin/other"}, kOwnInterface,
                                         "SetWallpaper", "org.qel.Other"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.Json()["decision"], "allow");
    EXPECT_TRUE(run.Json()["rules"].empty());
}

// The caller is asked for only when a rule selects the call: a pid that
// nobody is asked about cannot fail.
TEST(CheckTest, CallOutsideAPatternIsAllowedWithoutAskingWhoCalled) {
    ConfigTree tree;
    tree.Write("usr/share", "entity.d/svc.object",
               R"({"name": "svc", "type": "object", "subtype": "dbus",
                   "attrs": {"dbus_type": "session", "dbus_destination": "org.qel.DesktopSettings",
                             "dbus_path": "/org/qel/Desktop*/Wallpaper"}})");
    tree.Write("usr/share", "mode.d/svc.mode", R"({"object": "svc", "mode": "whitelist"})");

    // The caller is given only as pid 1, and resolving that pid is never needed because no rule
    // selects the call.
    const auto run = RunZelkAc(CheckArgs(tree.root(), {"--pid", "1"}, kOwnInterface, "Set"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.Json()["rules"].empty()) << run.out;
    EXPECT_TRUE(run.Json()["caller"].is_null()) << run.out;
    // An empty stderr shows that no lookup of the caller was attempted or reported.
    EXPECT_EQ(run.err, "");
}

// Offline, the names of a unique name's connection are unknown, and so are
// the rules that decide a call to it: check refuses rather than answer.
TEST(CheckTest, UniqueNameWithoutItsNamesIsRefusedOffline) {
    // ":1.42" as the destination without any --recipient-name: check must exit 2 with nothing on
    // stdout. stderr must name the unique name, say its names cannot be known offline, and point
    // to --address ADDRESS.
    const auto run = RunZelkAc(
        CheckArgs(kExample, {"--exe", "/usr/bin/other"}, kOwnInterface, "SetWallpaper", ":1.42"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(":1.42 is a unique name"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot be known offline"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--address ADDRESS"), std::string::npos) << run.err;
}

// Each caller set is wrong in one way and must give status 2 with a message on stderr. The ways
// are a missing --bus, no caller, both --pid and --exe, --app-id without --exe, and pid 0.
TEST(CheckTest, BadArgumentsAreUsageErrors) {
    const std::vector<std::string> message = {"--destination", "d", "--path",   "/p",
                                              "--interface",   "i", "--member", "m"};
    const std::vector<std::vector<std::string>> cases = {
        {"--exe", "/x"},       // no --bus
        {"--bus", "session"},  // no caller
        {"--bus", "session", "--pid", "1", "--exe", "/x"},
        {"--bus", "session", "--app-id", "a"},  // --app-id without --exe
        {"--bus", "session", "--pid", "0"},
    };
    for (const auto& caller : cases) {
        std::vector<std::string> args = {"check", "--root", kExample};
        args.insert(args.end(), caller.begin(), caller.end());
        args.insert(args.end(), message.begin(), message.end());
        const auto run = RunZelkAc(args);
        // caller.back() shows which case failed.
        EXPECT_EQ(run.status, 2) << caller.back() << ": " << run.err;
        EXPECT_FALSE(run.err.empty());
    }

    // The property interface belongs to property calls.
    const std::vector<std::vector<std::string>> property_cases = {
        {"--interface", "org.qel.DesktopSettings", "--member", "Get", "--property-interface",
         "org.qel.DesktopSettings"},
        {"--member", "Get", "--property-interface", "org.qel.DesktopSettings"},
    };
    // --property-interface is refused when the interface is not Properties and also when there is
    // no interface; the error must name the flag.
    for (const auto& fields : property_cases) {
        std::vector<std::string> args = {"check",   "--root", kExample, "--bus",
                                         "session", "--exe",  "/x",     "--destination",
                                         "d",       "--path", "/p"};
        args.insert(args.end(), fields.begin(), fields.end());
        const auto run = RunZelkAc(args);
        // fields.size(), 6 or 4, tells which of the two cases failed.
        EXPECT_EQ(run.status, 2) << fields.size() << ": " << run.err;
        EXPECT_NE(run.err.find("--property-interface"), std::string::npos) << run.err;
    }
}

}  // namespace
