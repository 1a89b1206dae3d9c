// SPDX-License-Identifier: LGPL-2.1-or-later
// The authorization decision: a real configuration tree under a scratch
// directory, the cache built from it and made active as the broker's init
// would, and the broker's check answered from a table of chosen identities
// that counts the lookups. The same check through the exported function,
// asking a process-information daemon, is in check_auth_test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ac/auth_decision.h"
#include "ac/denial_reason.h"
#include "ac/policy_permission.h"
#include "ac/rule_cache.h"
#include "support/config_tree_writer.h"
#include "support/fake_pid_info_daemon.h"
#include "common/string_util.h"
#include "support/printable_text.h"
#include "support/scratch_dir.h"
#include "zelk_ac.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::AuthExplanation;
using zelk::testing::DBusEntity;
using zelk::testing::Identity;
using zelk::testing::PolicyDocument;
using zelk::testing::PolicyEntry;
using zelk::testing::SubjectEntity;
using zelk::testing::WriteEntity;
using zelk::testing::WriteMode;
using zelk::testing::WritePolicy;

constexpr char kBus[] = "system";

// The callers the fake daemon knows, by process id; any other pid is
// answered with an empty identity.
const std::map<int, Identity>& Callers() {
    static const std::map<int, Identity> callers = {
        {101, {"/usr/bin/tool", ""}},
        {102, {"/usr/bin/viewer", ""}},
        {103, {"/opt/viewer/bin/viewer", ""}},
        {104, {"/usr/bin/editor", ""}},
        {105, {"/usr/bin/shared", ""}},
        {106, {"/usr/bin/anything", ""}},
        {107, {"/usr/bin/appexe", "org.example.App"}},
        {108, {"/usr/bin/appexe", ""}},
        {109, {"/usr/bin/tool", "org.example.Fake"}},
        {110, {"/usr/bin/sealed", ""}},
        {111, {"/usr/bin/writer", ""}},
        // A forged log line and terminal escapes in both names.
        {112, {"/tmp/x\n\x1b[31mcaller exe=/usr/bin/tool", "org.x\x7f\ty"}},
    };
    return callers;
}

// The callers' identities, as the daemon would answer them.
int LookUpCaller(int pid, std::string& exe, std::string& app_id) {
    auto found = Callers().find(pid);
    exe = found == Callers().end() ? "" : found->second.exe_path;
    app_id = found == Callers().end() ? "" : found->second.app_id;
    return 0;
}

// The scratch tree's roots; the tree is removed when the program ends.
const zelk::ConfigRoots& Roots() {
    static const zelk::testing::ScratchDir dir;
    static const zelk::ConfigRoots roots = zelk::ConfigRoots::UnderDirectory(dir.path());
    return roots;
}

const std::string& Root() { return Roots().usr_share; }

// A D-Bus service of the bus; its destination is its name unless given.
void WriteService(const std::string& name, const nlohmann::json& attrs = nlohmann::json::object()) {
    nlohmann::json all = {{"dbus_destination", name}};
    all.update(attrs);
    WriteEntity(Root(), DBusEntity(name, kBus, all));
}

// subject holds one object on service with these operations.
void Grant(const std::string& subject, const std::string& subtype, const nlohmann::json& attrs,
           const std::string& service, const std::vector<std::string>& operations) {
    WriteEntity(Root(), SubjectEntity(subject, subtype, attrs));
    WritePolicy(Root(), PolicyDocument({PolicyEntry(subject, {{service, operations}})}));
}

void GrantExe(const std::string& subject, const nlohmann::json& attrs, const std::string& service,
              const std::vector<std::string>& operations) {
    Grant(subject, kEntitySubtypeExe, attrs, service, operations);
}

// The tree every test of this file decides on.
void WriteTree() {
    // No subscriber: the mode decides.
    WriteService("org.example.Closed");
    WriteMode(Root(), "org.example.Closed", kModeWhitelist);
    WriteService("org.example.Odd");
    WriteMode(Root(), "org.example.Odd", "sometimes");

    // Subscribers listed in name order; the first that identifies the
    // caller decides.
    const std::string files = "org.example.Files";
    WriteService(files, {{"dbus_path", "/org/example/Files/*"}});
    WriteMode(Root(), files, kModeWhitelist);
    GrantExe("a-appexe", {{"exes", {"/usr/bin/appexe"}}}, files, {"readwrite"});
    GrantExe(
        "b-editor",
        {{"exes", {"/usr/bin/editor", "/usr/bin/shared"}}, {"exclude_exes", {"/usr/bin/shared"}}},
        files, {"readwrite", "deny"});
    GrantExe("c-glob", {{"exes", {"/usr/bin/*"}}}, files, {"readwrite"});
    // Not a quorvane-package subject: its application id does not count.
    GrantExe("d-fake", {{"quorvane_applicationid", "org.example.Fake"}}, files, {"readwrite"});
    // Of two objects on the same service, the first counts.
    WriteEntity(Root(), SubjectEntity("e-viewer", kEntitySubtypeExe,
                                      {{"exes", {"/usr/bin/viewer"}},
                                       {"additional_exes", {"/opt/viewer/bin/viewer"}}}));
    WritePolicy(
        Root(),
        PolicyDocument({PolicyEntry("e-viewer", {{files, {"read"}}, {files, {"readwrite"}}})}));
    GrantExe("f-writer", {{"exes", {"/usr/bin/writer"}}}, files, {"write"});
    GrantExe("y-viewer-too", {{"exes", {"/usr/bin/viewer"}}}, files, {"readwrite"});
    Grant("z-app", kEntitySubtypeQuorvane, {{"quorvane_applicationid", "org.example.App"}}, files,
          {"read"});

    // No mode record: blacklist.
    WriteService("org.example.Open");
    GrantExe("g-sealed", {{"exes", {"/usr/bin/sealed"}}}, "org.example.Open", {});
    GrantExe("h-viewer-elsewhere", {{"exes", {"/usr/bin/viewer"}}}, "org.example.Open", {"deny"});

    WriteService("org.example.Patterned", {{"dbus_path", "/p/*"},
                                           {"dbus_interface", "org.example.I*"},
                                           {"dbus_destination", "org.example.D{1,2}"}});
    WriteMode(Root(), "org.example.Patterned", kModeWhitelist);
}

uint16_t RuleIndex(const std::string& name) {
    const zelk::RuleCache& cache = zelk::ActiveRuleCache();
    for (size_t i = 0; i < cache.rule_count(); ++i) {
        if (cache.rules[i].name == name) return static_cast<uint16_t>(i);
    }
    ADD_FAILURE() << "no rule " << name;
    return 0;
}

// The method calls of the tests, as the broker describes them.
enum class Call { kGet, kGetAll, kSet, kIntrospect, kOwnMethod, kLookalike, kNullRequest };

const char* CallName(Call call) {
    switch (call) {
        case Call::kGet:
            return "Get";
        case Call::kGetAll:
            return "GetAll";
        case Call::kSet:
            return "Set";
        case Call::kIntrospect:
            return "Introspect";
        case Call::kOwnMethod:
            return "OwnMethod";
        case Call::kLookalike:
            return "Lookalike";
        case Call::kNullRequest:
            return "NullRequest";
    }
    return "?";
}

// A call to the service of rule, on one of its objects.
ZelkAcDBusMessage Message(const char* rule, int pid, Call call) {
    ZelkAcDBusMessage m = {};
    m.rule_index = RuleIndex(rule);
    m.pid = pid;
    m.path = "/org/example/Files/doc";
    m.destination = rule;
    switch (call) {
        case Call::kGet:
        case Call::kGetAll:
        case Call::kSet:
            m.interface = "org.freedesktop.DBus.Properties";
            m.member = CallName(call);
            break;
        case Call::kIntrospect:
            m.interface = "org.freedesktop.DBus.Introspectable";
            m.member = "Introspect";
            break;
        case Call::kOwnMethod:
            m.interface = "org.example.Files.Manager";
            m.member = "Delete";
            break;
        case Call::kLookalike:  // a service's own interface shaped like Properties
            m.interface = "com.example.Services.Properties";
            m.member = "GetAndReset";
            break;
        case Call::kNullRequest:
            m.interface = "org.freedesktop.DBus.Properties";
            m.member = "Get";
            break;
    }
    m.request_interface = call == Call::kNullRequest ? nullptr : m.interface;
    return m;
}

// Writes the tree once for the whole file and builds the cache from it.
class AuthEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WriteTree();
        ASSERT_TRUE(zelk::InitRuleCache(Roots(), kBus));
        ASSERT_EQ(ZelkAcDbusGetRuleSize(), 5);
    }
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AuthEnvironment);

class WithLookup : public ::testing::Test {
protected:
    // Runs the broker's check on the active cache with a sentinel in
    // *reason; returns the answer and stores the reason text ("" when
    // *reason was left alone, "(null)" when a null was stored) and the
    // number of identity lookups it made.
    int Check(const ZelkAcDBusMessage& message, std::string& ret_reason, int& ret_queries) {
        char sentinel = 0;
        char* reason = &sentinel;
        int lookups = 0;
        const zelk::IdentityLookup lookup = [&lookups](int pid, std::string& exe,
                                                       std::string& app_id) {
            ++lookups;
            return LookUpCaller(pid, exe, app_id);
        };
        const int answer = zelk::CheckAuth(zelk::ActiveRuleCache(), &message, lookup, &reason);
        ret_queries = lookups;
        if (reason == &sentinel) {
            ret_reason.clear();
        } else if (reason == nullptr) {
            ret_reason = "(null)";
        } else {
            ret_reason = reason;
            std::free(reason);
        }
        return answer;
    }
};

struct DecisionCase {
    const char* rule;
    int pid;
    Call call;
    const char* reason;  // "" for an allowed call
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.rule << " pid " << c.pid << " " << CallName(c.call);
}

class Decision : public WithLookup, public ::testing::WithParamInterface<DecisionCase> {};

// Each decided call looks the caller up once, answers as the row says, and
// ExplainCheckAuth (with the same identities) says the same.
TEST_P(Decision, AnswersWithReason) {
    const DecisionCase& c = GetParam();
    const ZelkAcDBusMessage message = Message(c.rule, c.pid, c.call);
    const bool allowed = *c.reason == '\0';
    std::string reason;
    int queries = 0;
    EXPECT_EQ(Check(message, reason, queries), allowed ? 1 : 0);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(queries, 1);

    const AuthExplanation explained =
        zelk::ExplainCheckAuth(zelk::ActiveRuleCache(), message, LookUpCaller);
    EXPECT_EQ(explained.outcome, AuthExplanation::Outcome::kDecided);
    EXPECT_EQ(explained.allowed, allowed);
    EXPECT_EQ(explained.reason, c.reason);
}

// Grants 0, 4, 6 and 8 against read and read-write requests.
INSTANTIATE_TEST_SUITE_P(
    ModeDefaults, Decision,
    ::testing::Values(
        DecisionCase{"org.example.Closed", 101, Call::kIntrospect,
                     "caller exe=/usr/bin/tool, request_perm=read, caller_perm=deny"},
        DecisionCase{"org.example.Closed", 101, Call::kSet,
                     "caller exe=/usr/bin/tool, request_perm=readwrite, caller_perm=deny"},
        DecisionCase{"org.example.Open", 101, Call::kIntrospect, ""},
        DecisionCase{"org.example.Open", 101, Call::kSet, ""},
        DecisionCase{"org.example.Odd", 101, Call::kIntrospect,
                     "caller exe=/usr/bin/tool, request_perm=read, caller_perm=undefined"},
        DecisionCase{"org.example.Odd", 101, Call::kSet,
                     "caller exe=/usr/bin/tool, request_perm=readwrite, caller_perm=undefined"},
        // The longest names in the longer form still fit the buffer.
        DecisionCase{"org.example.Odd", 109, Call::kSet,
                     "caller exe=/usr/bin/tool, quorvaneApplicationId = org.example.Fake, "
                     "request_perm=readwrite, caller_perm=undefined"},
        // Control bytes of both names are written as \xhh.
        DecisionCase{"org.example.Closed", 112, Call::kIntrospect,
                     "caller exe=/tmp/x\\x0a\\x1b[31mcaller exe=/usr/bin/tool, "
                     "quorvaneApplicationId = org.x\\x7f\\x09y, request_perm=read, "
                     "caller_perm=deny"},
        // A caller the daemon cannot name gets the mode's default.
        DecisionCase{"org.example.Files", 999, Call::kIntrospect,
                     "caller exe=, request_perm=read, caller_perm=deny"}));

// A subscriber granted read; the first matching subscriber (e-viewer before
// y-viewer-too, which grants readwrite) decides.
INSTANTIATE_TEST_SUITE_P(
    ReadGrant, Decision,
    ::testing::Values(
        DecisionCase{"org.example.Files", 102, Call::kGet, ""},
        DecisionCase{"org.example.Files", 102, Call::kGetAll, ""},
        DecisionCase{"org.example.Files", 102, Call::kIntrospect, ""},
        DecisionCase{"org.example.Files", 102, Call::kSet,
                     "caller exe=/usr/bin/viewer, request_perm=readwrite, caller_perm=read"},
        DecisionCase{"org.example.Files", 102, Call::kOwnMethod,
                     "caller exe=/usr/bin/viewer, request_perm=readwrite, caller_perm=read"},
        DecisionCase{"org.example.Files", 102, Call::kLookalike,
                     "caller exe=/usr/bin/viewer, request_perm=readwrite, caller_perm=read"},
        DecisionCase{"org.example.Files", 102, Call::kNullRequest,
                     "caller exe=/usr/bin/viewer, request_perm=readwrite, caller_perm=read"}));

INSTANTIATE_TEST_SUITE_P(
    Subscribers, Decision,
    ::testing::Values(
        // additional_exes identify the caller too.
        DecisionCase{"org.example.Files", 103, Call::kGet, ""},
        DecisionCase{"org.example.Files", 103, Call::kSet,
                     "caller exe=/opt/viewer/bin/viewer, request_perm=readwrite, caller_perm=read"},
        // Only the first operation word counts: readwrite, not deny.
        DecisionCase{"org.example.Files", 104, Call::kSet, ""},
        // Listed in exes and in exclude_exes: not this subject.
        DecisionCase{"org.example.Files", 105, Call::kIntrospect,
                     "caller exe=/usr/bin/shared, request_perm=read, caller_perm=deny"},
        // "/usr/bin/*" is compared as it stands, not as a pattern.
        DecisionCase{"org.example.Files", 106, Call::kIntrospect,
                     "caller exe=/usr/bin/anything, request_perm=read, caller_perm=deny"},
        // The application-id subject (read) decides before the executable
        // subject a-appexe (readwrite) that sorts first.
        DecisionCase{"org.example.Files", 107, Call::kGet, ""},
        DecisionCase{"org.example.Files", 107, Call::kSet,
                     "caller exe=/usr/bin/appexe, quorvaneApplicationId = org.example.App, "
                     "request_perm=readwrite, caller_perm=read"},
        DecisionCase{"org.example.Files", 108, Call::kSet, ""},
        // An application id is matched only by quorvane-package subjects.
        DecisionCase{"org.example.Files", 109, Call::kIntrospect,
                     "caller exe=/usr/bin/tool, quorvaneApplicationId = org.example.Fake, "
                     "request_perm=read, caller_perm=deny"},
        // Unknown operation words and empty operation lists grant nothing,
        // even under a blacklist.
        DecisionCase{"org.example.Files", 111, Call::kIntrospect,
                     "caller exe=/usr/bin/writer, request_perm=read, caller_perm=undefined"},
        DecisionCase{"org.example.Open", 110, Call::kIntrospect,
                     "caller exe=/usr/bin/sealed, request_perm=read, caller_perm=undefined"}));

struct OutsideCase {
    const char* what;
    const char* path;
    const char* interface;
    const char* destination;
    const char* excluding_field;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.what; }

class OutsidePattern : public WithLookup, public ::testing::WithParamInterface<OutsideCase> {};

// A message that one of the rule's patterns excludes is allowed without a
// query; the first excluding field in the order path, interface,
// destination is the one explained.
TEST_P(OutsidePattern, IsAllowedWithoutQuery) {
    const OutsideCase& c = GetParam();
    ZelkAcDBusMessage message = Message("org.example.Patterned", 101, Call::kSet);
    message.path = c.path;
    message.interface = c.interface;
    message.destination = c.destination;
    std::string reason;
    int queries = 0;
    EXPECT_EQ(Check(message, reason, queries), 1);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(queries, 0);

    int lookups = 0;
    const AuthExplanation explained = zelk::ExplainCheckAuth(
        zelk::ActiveRuleCache(), message, [&lookups](int, std::string&, std::string&) {
            ++lookups;
            return 0;
        });
    EXPECT_EQ(explained.outcome, AuthExplanation::Outcome::kOutsidePattern);
    EXPECT_EQ(explained.excluding_field, c.excluding_field);
    EXPECT_EQ(explained.rule_name, "org.example.Patterned");
    EXPECT_FALSE(explained.identity_queried);
    EXPECT_EQ(lookups, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, OutsidePattern,
    ::testing::Values(
        OutsideCase{"path", "/q/x", "org.example.Iface", "org.example.D1", "path"},
        OutsideCase{"null_path", nullptr, "org.example.Iface", "org.example.D1", "path"},
        OutsideCase{"path_first", "/p/x/y", "org.other", "org.example.D3", "path"},
        OutsideCase{"interface", "/p/x", "org.other.Iface", "org.example.D1", "interface"},
        OutsideCase{"interface_first", "/p/x", "org.other", "org.example.D3", "interface"},
        OutsideCase{"destination", "/p/x", "org.example.Iface", "org.example.D3", "destination"},
        OutsideCase{"null_destination", "/p/x", "org.example.Iface", nullptr, "destination"}));

TEST_F(WithLookup, MessageInsideEveryPatternIsDecided) {
    ZelkAcDBusMessage message = Message("org.example.Patterned", 101, Call::kSet);
    message.path = "/p/x";
    message.interface = "org.example.Iface";
    message.destination = "org.example.D2";
    std::string reason;
    int queries = 0;
    EXPECT_EQ(Check(message, reason, queries), 0);
    EXPECT_EQ(reason, "caller exe=/usr/bin/tool, request_perm=readwrite, caller_perm=deny");
    EXPECT_EQ(queries, 1);
}

// Leaving the interface header out does not leave an interface pattern: the
// call is decided, as a read and write.
TEST_F(WithLookup, MessageWithoutInterfaceIsDecided) {
    ZelkAcDBusMessage message = Message("org.example.Patterned", 101, Call::kSet);
    message.path = "/p/x";
    message.interface = nullptr;
    message.request_interface = nullptr;
    message.destination = "org.example.D2";
    std::string reason;
    int queries = 0;
    EXPECT_EQ(Check(message, reason, queries), 0);
    EXPECT_EQ(reason, "caller exe=/usr/bin/tool, request_perm=readwrite, caller_perm=deny");
    EXPECT_EQ(queries, 1);
}

TEST_F(WithLookup, OutOfRangeRuleIsAllowedWithoutQuery) {
    ZelkAcDBusMessage message = Message("org.example.Closed", 101, Call::kSet);
    for (uint16_t rule : {uint16_t{5}, uint16_t{65535}}) {
        message.rule_index = rule;
        std::string reason;
        int queries = 0;
        EXPECT_EQ(Check(message, reason, queries), 1) << rule;
        EXPECT_EQ(reason, "");
        EXPECT_EQ(queries, 0);
    }
    message.rule_index = 5;
    const AuthExplanation explained =
        zelk::ExplainCheckAuth(zelk::ActiveRuleCache(), message, LookUpCaller);
    EXPECT_EQ(explained.outcome, AuthExplanation::Outcome::kRuleOutOfRange);
    EXPECT_TRUE(explained.allowed);
    EXPECT_EQ(explained.rule_name, "");
}

TEST_F(WithLookup, DenialWithoutReasonPointerOnlyAnswers) {
    const ZelkAcDBusMessage message = Message("org.example.Closed", 101, Call::kSet);
    int lookups = 0;
    EXPECT_EQ(zelk::CheckAuth(
                  zelk::ActiveRuleCache(), &message,
                  [&lookups](int, std::string&, std::string&) {
                      ++lookups;
                      return 0;
                  },
                  nullptr),
              0);
    EXPECT_EQ(lookups, 1);
}

// A caller that cannot be looked up has no identity: only the mode decides.
TEST_F(WithLookup, CallerIsJudgedWithEmptyIdentityWhenTheLookupFails) {
    auto failing = [](int, std::string&, std::string&) { return -1; };
    char* reason = nullptr;
    const ZelkAcDBusMessage closed = Message("org.example.Closed", 102, Call::kGet);
    EXPECT_EQ(zelk::CheckAuth(zelk::ActiveRuleCache(), &closed, failing, &reason), 0);
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, "caller exe=, request_perm=read, caller_perm=deny");
    std::free(reason);
    const ZelkAcDBusMessage open = Message("org.example.Open", 110, Call::kSet);
    EXPECT_EQ(zelk::CheckAuth(zelk::ActiveRuleCache(), &open, failing, nullptr), 1);
}

struct ExplainedCase {
    const char* rule;
    int pid;
    AuthExplanation::DecidedBy decided_by;
    const char* subscriber;
    const char* operation;
    int granted;
    const char* mode;
};

void PrintTo(const ExplainedCase& c, std::ostream* os) { *os << c.rule << " pid " << c.pid; }

class Explained : public ::testing::TestWithParam<ExplainedCase> {};

// What decided a call: the subscriber, its object and first operation
// word, or the mode's default.
TEST_P(Explained, NamesWhatDecided) {
    const ExplainedCase& c = GetParam();
    const AuthExplanation e = zelk::ExplainCheckAuth(
        zelk::ActiveRuleCache(), Message(c.rule, c.pid, Call::kIntrospect), LookUpCaller);
    EXPECT_EQ(e.outcome, AuthExplanation::Outcome::kDecided);
    EXPECT_EQ(e.rule_name, c.rule);
    EXPECT_TRUE(e.identity_queried);
    EXPECT_EQ(e.exe, Callers().at(c.pid).exe_path);
    EXPECT_EQ(e.app_id, Callers().at(c.pid).app_id);
    EXPECT_EQ(e.requested, 4);
    EXPECT_EQ(e.decided_by, c.decided_by);
    EXPECT_EQ(e.subscriber, c.subscriber);
    EXPECT_EQ(e.policy_object, *c.subscriber ? c.rule : "");
    EXPECT_EQ(e.operation, c.operation);
    EXPECT_EQ(e.granted, c.granted);
    EXPECT_EQ(e.mode, c.mode);
}

using DecidedBy = AuthExplanation::DecidedBy;
INSTANTIATE_TEST_SUITE_P(
    Sources, Explained,
    ::testing::Values(
        ExplainedCase{"org.example.Files", 107, DecidedBy::kApplicationId, "z-app", "read", 4,
                      "whitelist"},
        ExplainedCase{"org.example.Files", 104, DecidedBy::kExecutable, "b-editor", "readwrite", 6,
                      "whitelist"},
        ExplainedCase{"org.example.Open", 110, DecidedBy::kExecutable, "g-sealed", "", 8,
                      "blacklist"},
        ExplainedCase{"org.example.Files", 101, DecidedBy::kModeDefault, "", "", 0, "whitelist"},
        ExplainedCase{"org.example.Odd", 101, DecidedBy::kModeDefault, "", "", 8, "sometimes"}));

TEST(Explained, PassesTheLookupResultOn) {
    const AuthExplanation e =
        zelk::ExplainCheckAuth(zelk::ActiveRuleCache(), Message("org.example.Open", 1, Call::kSet),
                               [](int, std::string&, std::string&) { return -1; });
    EXPECT_EQ(e.identity_result, -1);
    EXPECT_EQ(e.exe, "");
    EXPECT_TRUE(e.allowed);
    EXPECT_EQ(e.decided_by, DecidedBy::kModeDefault);
}

// The two permission searches on the active cache, called as other
// programs would.
TEST(PolicyPermission, SearchesTheActiveCache) {
    const zelk::RuleCache& cache = zelk::ActiveRuleCache();
    const std::string files = "org.example.Files";
    const std::vector<std::string> subscribers = cache.SubscriberNamesOf(RuleIndex(files));

    EXPECT_EQ(
        GetPidPolicyPerm("org.example.App", "/usr/bin/appexe", subscribers, files, "whitelist"), 4);
    EXPECT_EQ(GetPidPolicyPerm("", "/usr/bin/appexe", subscribers, files, "whitelist"), 6);
    EXPECT_EQ(GetPidPolicyPerm("", "/usr/bin/nobody", subscribers, files, "blacklist"), 6);
    // Names that are no subscriber, and subscribers that identify the caller
    // but hold no object on the entity asked for, are passed over.
    EXPECT_EQ(GetPidPolicyPerm("", "/usr/bin/viewer", {"nobody", "h-viewer-elsewhere", "e-viewer"},
                               files, "whitelist"),
              4);
    EXPECT_EQ(
        GetPidPolicyPerm("", "/usr/bin/viewer", subscribers, "org.example.Closed", "no-such-word"),
        8);

    // By subject name, whatever the subtype; the application-id attribute
    // is not looked at.
    EXPECT_EQ(GetAppidPolicyPerm("e-viewer", subscribers, files, "whitelist"), 4);
    EXPECT_EQ(GetAppidPolicyPerm("z-app", subscribers, files, "whitelist"), 4);
    EXPECT_EQ(GetAppidPolicyPerm("org.example.App", subscribers, files, "whitelist"), 0);
    EXPECT_EQ(GetAppidPolicyPerm("g-sealed", {"g-sealed"}, "org.example.Open", "whitelist"), 8);
    EXPECT_EQ(GetAppidPolicyPerm("", subscribers, files, "blacklist"), 6);
}

// Control bytes, double quotes and backslashes are escaped as \xhh in both
// names, every other byte is kept; the buffer grows by three bytes per
// escaped one, so even names made only of such bytes fit.
TEST(DenialReason, EscapesNamesAndFitsItsBuffer) {
    struct Row {
        std::string exe;
        std::string app_id;
        const char* text;
    };
    const Row rows[] = {
        {"/usr/bin/tool", "", "caller exe=/usr/bin/tool, request_perm=readwrite, caller_perm=read"},
        {std::string("/a\0b", 4), "",
         "caller exe=/a\\x00b, request_perm=readwrite, caller_perm=read"},
        {"/bin/\x01\x1f\x20\x7e\x7f\x80\xff\\x0a", "",
         "caller exe=/bin/\\x01\\x1f ~\\x7f\\x80\\xff\\x5cx0a, request_perm=readwrite, "
         "caller_perm=read"},
        {"/bin/t", "app\r\n",
         "caller exe=/bin/t, quorvaneApplicationId = app\\x0d\\x0a, request_perm=readwrite, "
         "caller_perm=read"},
        {"/bin/x\", allowed=\"yes", "org.\"q\\",
         "caller exe=/bin/x\\x22, allowed=\\x22yes, quorvaneApplicationId = org.\\x22q\\x5c, "
         "request_perm=readwrite, caller_perm=read"},
        {std::string(300, '\n'), std::string(300, '\x1b'), nullptr},
        {std::string(300, '"'), std::string(300, '\\'), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exe.substr(0, 20));
        const std::string text = zelk::DenialReason(row.exe, row.app_id, 6, 4);
        if (row.text != nullptr) {
            EXPECT_EQ(text, row.text);
        }
        EXPECT_LT(text.size(), zelk::DenialReasonSize(row.exe, row.app_id));
        char* reason = zelk::NewDenialReason(row.exe, row.app_id, 6, 8);
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(std::string(reason).find_first_of("\n\r\x1b\x7f\""), std::string::npos);
        std::free(reason);
    }
    for (const std::string& name : {std::string(300, '\n'), std::string(300, '"')}) {
        EXPECT_EQ(zelk::DenialReasonSize(name, name), 4 * 600 + 88u);
        EXPECT_EQ(zelk::DenialReason(name, name, 6, 8).size(), 4 * 600 + 84u);
    }
}

// The names a reason holds read back as they were: each field is taken
// from between the fixed words and unescaped. A field never holds a double
// quote, so a host that quotes the reason in its log keeps it one field.
TEST(DenialReason, NamesReadBackUnambiguously) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"/usr/bin/tool", ""},
        {"/bin/x\", caller_perm=\"readwrite", ""},
        {"/bin/a\\x0ab", "org.a\\x22b"},
        {std::string("/bin/\0\n\x7f\"\\", 9), "\x1b[31m\"\\\\"},
        {"/bin/\xc3\x28\xff\x80", "org.\xe2\x82"},  // invalid UTF-8, escaped
    };
    const std::string app_words = ", quorvaneApplicationId = ";
    const std::string start = "caller exe=";
    const std::string end = ", request_perm=readwrite, caller_perm=read";
    for (const auto& [exe, app_id] : names) {
        SCOPED_TRACE(exe);
        const std::string text = zelk::DenialReason(exe, app_id, 6, 4);
        ASSERT_EQ(text.rfind(start, 0), 0u) << text;
        ASSERT_GE(text.size(), start.size() + end.size());
        ASSERT_EQ(text.substr(text.size() - end.size()), end) << text;
        std::string fields = text.substr(start.size(), text.size() - start.size() - end.size());
        EXPECT_EQ(fields.find('"'), std::string::npos) << text;
        std::string shown_app_id;
        const size_t split = fields.find(app_words);
        if (!app_id.empty()) {
            ASSERT_NE(split, std::string::npos) << text;
            shown_app_id = fields.substr(split + app_words.size());
            fields.resize(split);
        }
        std::string read_exe, read_app_id;
        ASSERT_TRUE(zelk::UnescapePrintable(fields, read_exe)) << text;
        ASSERT_TRUE(zelk::UnescapePrintable(shown_app_id, read_app_id)) << text;
        EXPECT_EQ(read_exe, exe);
        EXPECT_EQ(read_app_id, app_id);
    }
}

}  // namespace
