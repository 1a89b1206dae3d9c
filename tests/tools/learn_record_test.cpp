// SPDX-License-Identifier: LGPL-2.1-or-later
// What learn reads from a bus's recordings: the daemon's denial lines, the
// journal's entries of them (only those the bus wrote) and monitor lines;
// which programs get the general-purpose warning; the diff it shows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "general_purpose_programs.h"
#include "learn_diff.h"
#include "learn_record.h"

namespace {

using zelk::tool::BusOrigin;
using zelk::tool::RecordedCall;
using zelk::tool::RecordResult;

// The prefix of a line the daemon writes in audit mode, before the call's fields.
// AuditWithApplicationId shows that such a line is read the same way as one with the enforcing
// prefix below.
const std::string kAudit =
    "dbus-daemon[812]: [session uid=1000 pid=812] Would be rejected by "
    "zelk-ac (audit mode): ";
// The prefix of an enforcing denial. Followed only by a rate summary (RateSummary), it is not a
// call.
const std::string kEnforce = "Rejected by zelk-ac: ";
// The fields every call case shares. The test checks the destination and path from it in every
// case that parses to a call, so the cases vary only the interface, member and reason.
const std::string kCall =
    "sender=\":1.7\" uid=1000 pid=41 destination=\"org.qel.Svc\" path=\"/org/qel/Svc\" ";

// One denial line and what parsing it must give. The caller and call fields are compared only when
// result is kCall, so the other cases leave them at their defaults.
struct LineCase {
    const char* name;
    std::string line;
    RecordResult result;
    std::string exe = "";
    std::string app_id = "";
    // nullopt is what a line with interface=(unset) must give, as EnforceRepeatedWithoutInterface
    // shows. It is not an empty string.
    std::optional<std::string> interface = std::nullopt;
    std::optional<std::string> property_interface = std::nullopt;
    std::string member = "";
};

class DenialLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DenialLineTest, ReadsTheCallAndTheCaller) {
    const LineCase& c = GetParam();
    RecordedCall call;
    // ASSERT ends the case when the result differs, so the field checks never run on a line that
    // was read as another kind.
    ASSERT_EQ(zelk::tool::ParseDenialLine(c.line, call), c.result);
    // Only a call fills the RecordedCall; for every other result its fields are left uncompared.
    if (c.result != RecordResult::kCall) return;
    EXPECT_EQ(call.caller.exe, c.exe);
    EXPECT_EQ(call.caller.app_id, c.app_id);
    EXPECT_EQ(call.call.destination, "org.qel.Svc");
    EXPECT_EQ(call.call.path, "/org/qel/Svc");
    EXPECT_EQ(call.call.interface, c.interface);
    EXPECT_EQ(call.call.property_interface, c.property_interface);
    EXPECT_EQ(call.call.member, c.member);
}

// The cases give each result the line parser returns. kUnidentified comes from an empty exe, a
// reason that marks the caller unidentified, or an exited connecting process. kCut comes from a
// reason cut off with an ellipsis. kNotACall comes from rate summaries and other daemon messages,
// and kMalformed from an unclosed quote or a missing reason.
INSTANTIATE_TEST_SUITE_P(
    Lines, DenialLineTest,
    ::testing::Values(
        LineCase{"AuditWithApplicationId",
                 kAudit + kCall +
                     "interface=\"org.freedesktop.DBus.Properties\" "
                     "property_interface=\"org.qel.Svc\" member=\"Get\" reason=\"caller "
                     "exe=/app/bin/cal, quorvaneApplicationId = org.qel.Cal, request_perm=read, "
                     "caller_perm=deny\"",
                 RecordResult::kCall, "/app/bin/cal", "org.qel.Cal",
                 "org.freedesktop.DBus.Properties", "org.qel.Svc", "Get"},
        LineCase{"EnforceRepeatedWithoutInterface",
                 kEnforce + "repeats=4 " + kCall +
                     "interface=(unset) member=\"Set\" reason=\"caller exe=/usr/bin/tool, "
                     "request_perm=readwrite, caller_perm=read\"",
                 RecordResult::kCall, "/usr/bin/tool", "", std::nullopt, std::nullopt, "Set"},
        // The library escapes the executable in its reason, the log the
        // whole reason again: both are read back.
        LineCase{"EscapedTwice",
                 kEnforce + kCall +
                     "interface=\"org.qel.Svc\" member=\"Set\" reason=\"caller "
                     "exe=/opt/a\\x5cx22b\\x5cx0a, request_perm=readwrite, caller_perm=deny\"",
                 RecordResult::kCall, "/opt/a\"b\n", "", "org.qel.Svc", std::nullopt, "Set"},
        // An executable that mimics the reason's fields is still the whole
        // executable: the fields are read from the end.
        LineCase{"ExecutableWithAFieldInItsName",
                 kEnforce + kCall +
                     "interface=\"org.qel.Svc\" member=\"Set\" reason=\"caller exe=/tmp/x, "
                     "request_perm=read, request_perm=readwrite, caller_perm=deny\"",
                 RecordResult::kCall, "/tmp/x, request_perm=read", "", "org.qel.Svc", std::nullopt,
                 "Set"},
        LineCase{"NoIdentity",
                 kEnforce + kCall +
                     "interface=\"org.qel.Svc\" member=\"Set\" reason=\"caller exe=, "
                     "request_perm=readwrite, caller_perm=deny\"",
                 RecordResult::kUnidentified},
        LineCase{"HostSaysUnidentified",
                 kEnforce + kCall +
                     "interface=\"org.qel.Svc\" member=\"Set\" reason=\"caller exe=/usr/bin/x, "
                     "request_perm=readwrite, caller_perm=deny (caller unidentified: the "
                     "identity daemon is not reachable)\"",
                 RecordResult::kUnidentified},
        LineCase{"ConnectingProcessExited",
                 kEnforce + kCall +
                     "interface=\"org.qel.Svc\" member=\"Set\" reason=\"the process that "
                     "connected has exited\"",
                 RecordResult::kUnidentified},
        LineCase{"CutField",
                 kEnforce + kCall +
                     "interface=\"org.qel.Svc\" member=\"Set\" reason=\"caller "
                     "exe=/usr/bin/verylong\"...",
                 RecordResult::kCut},
        LineCase{"RateSummary", kEnforce + "uid=1000 left_out=12", RecordResult::kNotACall},
        LineCase{"OtherMessage", "dbus-daemon[812]: Activating service name='org.qel.Svc'",
                 RecordResult::kNotACall},
        LineCase{"UnclosedQuote", kEnforce + kCall + "member=\"Set reason=\"x",
                 RecordResult::kMalformed},
        LineCase{"NoReason", kEnforce + kCall + "member=\"Set\"", RecordResult::kMalformed}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// A complete enforcing denial by /usr/bin/tool. It is the default MESSAGE of journal entries and
// the call line of the recording test.
const std::string kDenial = kEnforce + kCall +
                            "interface=\"org.qel.Svc\" member=\"Set\" reason=\"caller "
                            "exe=/usr/bin/tool, request_perm=readwrite, caller_perm=deny\"";

// Builds a journal entry of kDenial with the trusted fields the bus is expected to write: unit
// dbus.service, command dbus-daemon and uid 101. The given fields replace or add to these, so each
// case changes only what it tests.
nlohmann::json Entry(const nlohmann::json& fields) {
    nlohmann::json entry = {{"MESSAGE", kDenial},
                            {"_SYSTEMD_UNIT", "dbus.service"},
                            {"_COMM", "dbus-daemon"},
                            {"_UID", "101"}};
    // Entry({}) passes a null json, and nlohmann's update throws for anything that is not an
    // object, so null keeps the defaults as they are.
    if (!fields.is_null()) entry.update(fields);
    return entry;
}

struct JournalCase {
    const char* name;
    nlohmann::json entry;
    RecordResult result;
};

class JournalTest : public ::testing::TestWithParam<JournalCase> {};

// Only the journal's trusted fields tell who wrote an entry: a user's
// logger, or a copy of the daemon run by a user, writes the same MESSAGE.
TEST_P(JournalTest, KeepsOnlyWhatTheBusWrote) {
    BusOrigin origin;
    // The bus may run as root or as 101, the uid Entry writes. FromRoot shows that uid 0 passes;
    // OtherUserInTheUnit shows that uid 1000 fails even inside dbus.service.
    origin.uids = {"0", "101"};
    RecordedCall call;
    EXPECT_EQ(zelk::tool::ParseJournalEntry(GetParam().entry, origin, call), GetParam().result);
    // Only an accepted entry is parsed into a call, so the caller is checked just for kCall.
    if (GetParam().result == RecordResult::kCall) {
        EXPECT_EQ(call.caller.exe, "/usr/bin/tool");
    }
}

// ByteArrayMessage shows that a MESSAGE given as an array of byte values reads like the string.
// RepeatedField shows that a trusted field with two values makes the entry forged. NoTrustedFields
// shows that an entry lacking them is forged, not accepted.
INSTANTIATE_TEST_SUITE_P(
    Entries, JournalTest,
    ::testing::Values(
        JournalCase{"FromTheBus", Entry({}), RecordResult::kCall},
        JournalCase{"FromRoot", Entry({{"_UID", "0"}}), RecordResult::kCall},
        JournalCase{"ByteArrayMessage",
                    Entry({{"MESSAGE", std::vector<int>(kDenial.begin(), kDenial.end())}}),
                    RecordResult::kCall},
        JournalCase{
            "LoggerOfAUser",
            Entry({{"_COMM", "logger"}, {"_UID", "1000"}, {"_SYSTEMD_UNIT", "user@1000.service"}}),
            RecordResult::kForged},
        JournalCase{"CopyNamedLikeTheBus",
                    Entry({{"_UID", "1000"}, {"_SYSTEMD_UNIT", "user@1000.service"}}),
                    RecordResult::kForged},
        JournalCase{"OtherUserInTheUnit", Entry({{"_UID", "1000"}}), RecordResult::kForged},
        JournalCase{"OtherUnit", Entry({{"_SYSTEMD_UNIT", "cron.service"}}), RecordResult::kForged},
        JournalCase{"RepeatedField", Entry({{"_COMM", {"dbus-daemon", "logger"}}}),
                    RecordResult::kForged},
        JournalCase{"NoTrustedFields", nlohmann::json{{"MESSAGE", kDenial}}, RecordResult::kForged},
        JournalCase{"OtherMessage", Entry({{"MESSAGE", "Reloaded configuration"}}),
                    RecordResult::kNotACall}),
    [](const ::testing::TestParamInfo<JournalCase>& info) { return info.param.name; });

// A monitor JSON line for a denied call whose identity came from the daemon. Fields given replace
// these defaults, as in Entry. interface and property_interface are JSON null, which
// ParseMonitorEntry must read as absent (ReadsTheCallWithTheRecipientsNames checks interface).
nlohmann::json MonitorLine(const nlohmann::json& fields) {
    nlohmann::json line = {{"time", "12:00:00.000"},
                           {"sender", ":1.7"},
                           {"pid", 41},
                           {"exe", "/usr/bin/tool"},
                           {"app_id", ""},
                           {"identity_source", "daemon"},
                           {"identity_result", 0},
                           {"destination", ":1.3"},
                           {"path", "/org/qel/Svc"},
                           {"interface", nullptr},
                           {"member", "Set"},
                           {"property_interface", nullptr},
                           {"recipient_names", {":1.3", "org.qel.Svc"}},
                           {"decision", "deny"},
                           {"library_reason", ""},
                           {"rules", nlohmann::json::array()}};
    if (!fields.is_null()) line.update(fields);
    return line;
}

TEST(MonitorLineTest, ReadsTheCallWithTheRecipientsNames) {
    RecordedCall call;
    ASSERT_EQ(zelk::tool::ParseMonitorEntry(MonitorLine({}), call), RecordResult::kCall);
    EXPECT_EQ(call.caller.exe, "/usr/bin/tool");
    // The destination is kept as the unique name from the line, and the receiver's well-known
    // names come only through recipient_names.
    EXPECT_EQ(call.call.destination, ":1.3");
    EXPECT_EQ(call.call.interface, std::nullopt);
    EXPECT_EQ(call.call.recipient_names, (std::vector<std::string>{":1.3", "org.qel.Svc"}));
}

TEST(MonitorLineTest, CallersWithoutIdentityAndOtherLinesAreNotCalls) {
    RecordedCall call;
    // A caller whose identity source says it is gone, with an empty exe, counts as unidentified.
    EXPECT_EQ(zelk::tool::ParseMonitorEntry(
                  MonitorLine({{"identity_source", "caller-gone"}, {"exe", ""}}), call),
              RecordResult::kUnidentified);
    // A nonzero identity_result makes the line unidentified even while exe is still set.
    EXPECT_EQ(zelk::tool::ParseMonitorEntry(MonitorLine({{"identity_result", -111}}), call),
              RecordResult::kUnidentified);
    // A null exe is not a string, so this line is malformed rather than unidentified.
    EXPECT_EQ(zelk::tool::ParseMonitorEntry(MonitorLine({{"exe", nullptr}}), call),
              RecordResult::kMalformed);
}

TEST(RecordingTest, CountsWhatItLeavesOutAndNamesEachCallsLine) {
    std::istringstream log("starting\n" + kDenial + "\n" + kEnforce + kCall +
                           "member=\"Set\" reason=\"caller exe=, request_perm=readwrite, "
                           "caller_perm=deny\"\n" +
                           kDenial + "\n");
    zelk::tool::Recording recording;
    zelk::tool::ReadDenialLog(log, "bus.log", recording);
    ASSERT_EQ(recording.calls.size(), 2u);
    // origin is the given name, a colon and the line number counted from 1.
    EXPECT_EQ(recording.calls[0].origin, "bus.log:2");
    EXPECT_EQ(recording.calls[1].origin, "bus.log:4");
    EXPECT_EQ(recording.unidentified, 1u);

    // Three lines: a bus entry, a line that is not JSON, and an entry from uid 1000. They add one
    // call, one malformed line and one forged entry.
    std::istringstream journal(Entry({}).dump() + "\nnot json\n" +
                               Entry({{"_UID", "1000"}}).dump() + "\n");
    BusOrigin origin;
    origin.uids = {"0", "101"};
    zelk::tool::ReadJournal(journal, "journal", origin, recording);
    // The same Recording gathers calls across both reads, so the total includes the two from the
    // log.
    EXPECT_EQ(recording.calls.size(), 3u);
    EXPECT_EQ(recording.forged, 1u);
    EXPECT_EQ(recording.malformed, 1u);
}

TEST(GeneralPurposeProgramsTest, NamesInterpretersAndToolsButNotTheirLookalikes) {
    // Shells, interpreters with a version suffix, env, busybox, bwrap and dbus-send all get a
    // non-empty kind.
    for (const char* exe : {"/bin/sh", "/usr/bin/bash", "/usr/bin/python3.11", "/usr/bin/perl",
                            "/usr/bin/ruby3.1", "/usr/bin/node", "/usr/bin/lua5.4", "/usr/bin/env",
                            "/bin/busybox", "/usr/bin/bwrap", "/usr/bin/dbus-send"}) {
        EXPECT_NE(zelk::tool::GeneralPurposeKind(exe), "") << exe;
    }
    // Names that only share a prefix (shotwell, envoy, python3-config), or that sit in a folder
    // named after an interpreter, get an empty kind.
    for (const char* exe : {"/usr/bin/shotwell", "/usr/bin/python3-config", "/usr/bin/envoy",
                            "/usr/lib/bash/helper", "/app/bin/notes"}) {
        EXPECT_EQ(zelk::tool::GeneralPurposeKind(exe), "") << exe;
    }
    const std::string warning =
        zelk::tool::GeneralPurposeWarning("/usr/bin/python3", "a language interpreter");
    // The test only requires that the warning for an interpreter contains "every script".
    EXPECT_NE(warning.find("every script"), std::string::npos) << warning;
}

TEST(UnifiedDiffTest, ShowsKeptRemovedAndAddedLines) {
    // One changed line among three gives a single hunk of three lines on each side, with the
    // unchanged lines as context.
    EXPECT_EQ(zelk::tool::UnifiedDiff("a\nb\nc\n", "a\nx\nc\n", "f", "f"),
              "--- f\n+++ f\n@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n");
    EXPECT_EQ(zelk::tool::UnifiedDiff("", "n\n", "f", "f"),
              "--- /dev/null\n+++ f\n@@ -0,0 +1,1 @@\n+n\n");
    // Equal texts give an empty string, without even the file headers.
    EXPECT_EQ(zelk::tool::UnifiedDiff("same\n", "same\n", "f", "f"), "");
}

}  // namespace
