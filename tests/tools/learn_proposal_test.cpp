// SPDX-License-Identifier: LGPL-2.1-or-later
// What learn proposes for recorded calls, and the round trip: the proposal
// written into the administrator's level of a scratch tree, loaded by the
// library, allows every recorded call for its caller with no more than
// the calls needed, and a stranger is still denied the same calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ac/rule_cache.h"
#include "config/config_tree.h"
#include "learn_files.h"
#include "learn_proposal.h"
#include "zelk_ac_runner.h"

namespace {

using zelk::tool::CallDescription;
using zelk::tool::CallerIdentity;
using zelk::tool::Proposal;
using zelk::tool::ProposedGrant;
using zelk::tool::RecordedCall;

// Call sets a property interface only for calls on this interface.
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

// A session-bus object entity for one destination with read and readwrite; the raw strings break
// lines only between JSON tokens.
std::string Service(const std::string& name, const std::string& destination) {
    return R"({"name": ")" + name +
           R"(", "type": "object", "subtype": "dbus", "attrs": {"dbus_type": "session",
             "dbus_destination": ")" +
           destination + R"(", "dbus_eavesdrop": "false"},
             "available_operations": ["read", "readwrite"]})";
}

// A subject matched by exactly one program path.
std::string ExeSubject(const std::string& name, const std::string& exe) {
    return R"({"name": ")" + name + R"(", "type": "subject", "subtype": "exe",
             "attrs": {"exes": [")" +
           exe + R"("]}})";
}

// A policy file giving one subject a single operation on one object.
std::string Policy(const std::string& subject, const std::string& object,
                   const std::string& operation) {
    return R"({"version": "1.0", "policies": [{"subject": {"name": ")" + subject +
           R"("}, "objects": [{"object": ")" + object + R"(", "operations": [")" + operation +
           R"("]}]}]})";
}

// Two whitelisted services; "reader" may read svc (and, by a file of the
// administrator's, other), "blocked" is refused svc, "listed" names a
// program without granting it anything, and "tool" takes the name a new
// subject for /usr/bin/tool would have.
void WriteFixture(zelk::testing::ConfigTree& tree) {
    tree.Write("usr/share", "entity.d/svc.object", Service("svc", "org.qel.Svc"));
    tree.Write("usr/share", "entity.d/other.object", Service("other", "org.qel.Other"));
    tree.Write("usr/share", "mode.d/svc.mode", R"({"object": "svc", "mode": "whitelist"})");
    tree.Write("usr/share", "mode.d/other.mode", R"({"object": "other", "mode": "whitelist"})");
    tree.Write("usr/share", "entity.d/reader.subject", ExeSubject("reader", "/usr/bin/reader"));
    tree.Write("usr/share", "entity.d/blocked.subject", ExeSubject("blocked", "/usr/bin/blocked"));
    tree.Write("usr/share", "entity.d/listed.subject", ExeSubject("listed", "/usr/bin/listed"));
    // "tool" is taken by /opt/tool, so a new subject for /usr/bin/tool must get another name; the
    // proposal uses "tool-2".
    tree.Write("usr/share", "entity.d/tool.subject", ExeSubject("tool", "/opt/tool"));
    tree.Write("usr/share", "policy.d/reader.policy", Policy("reader", "svc", "read"));
    // The operation "deny" refuses svc, which leaves blocked-get unresolved.
    tree.Write("usr/share", "policy.d/blocked.policy", Policy("blocked", "svc", "deny"));
    // Same file name as the usr/share one but at the etc level; learn writes into this file, and
    // its entry must survive.
    tree.Write("etc", "policy.d/reader.policy", Policy("reader", "other", "read"));
}

// A recorded call on path "/"; for a Properties call the property interface is the destination's
// name, which in this fixture equals the service's interface (e.g. cal-get names org.qel.Svc).
RecordedCall Call(const std::string& exe, const std::string& app_id, const std::string& destination,
                  const std::string& interface, const std::string& member,
                  const std::string& origin) {
    RecordedCall recorded;
    recorded.caller.exe = exe;
    recorded.caller.app_id = app_id;
    recorded.call.destination = destination;
    recorded.call.path = "/";
    recorded.call.interface = interface;
    recorded.call.member = member;
    if (interface == kProperties) recorded.call.property_interface = destination;
    recorded.origin = origin;
    return recorded;
}

// kCalls[0] supplies the application's caller and kCalls[5] the reader's caller in the round-trip
// test; grants and left calls refer to calls by index into this list.
const std::vector<RecordedCall> kCalls = {
    Call("/app/bin/cal", "org.qel.Cal", "org.qel.Svc", kProperties, "Get", "cal-get"),
    Call("/app/bin/cal", "org.qel.Cal", "org.qel.Svc", "org.freedesktop.DBus.Introspectable",
         "Introspect", "cal-introspect"),
    Call("/app/bin/cal", "org.qel.Cal", "org.qel.Other", "org.qel.Other", "Add", "cal-add"),
    Call("/usr/bin/tool", "", "org.qel.Svc", kProperties, "GetAll", "tool-getall"),
    Call("/usr/bin/tool", "", "org.qel.Svc", "org.qel.Svc", "Reset", "tool-reset"),
    Call("/usr/bin/reader", "", "org.qel.Svc", kProperties, "Set", "reader-set"),
    Call("/usr/bin/listed", "", "org.qel.Svc", kProperties, "Get", "listed-get"),
    Call("/usr/bin/blocked", "", "org.qel.Svc", kProperties, "Get", "blocked-get"),
    Call("/usr/bin/reader", "", "org.qel.Svc", kProperties, "Get", "reader-get"),
    Call("/opt/qel/bin/python3", "", "org.qel.Svc", kProperties, "Get", "python-get"),
};

class LearnProposalTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFixture(tree_);
        // The fixture is written before the roots are derived from the tree's root.
        roots_ = zelk::ConfigRoots::UnderDirectory(tree_.root());
    }

    // Loads the levels afresh on each call, so it sees files written during the test.
    zelk::MergedConfig Merged() const {
        return zelk::MergeConfigLevels(zelk::LoadConfigLevels(roots_), roots_);
    }

    Proposal Propose() const {
        const zelk::MergedConfig merged = Merged();
        // The rule cache and the merged config come from the same load.
        return zelk::tool::ProposeGrants(zelk::BuildRuleCache(merged, "session"), merged, kCalls);
    }

    // Turns a proposal's call indices back into origin labels for readable comparisons.
    std::vector<std::string> Origins(const std::vector<size_t>& calls) const {
        std::vector<std::string> origins;
        for (size_t index : calls) origins.push_back(kCalls[index].origin);
        return origins;
    }

    zelk::testing::ConfigTree tree_;
    zelk::ConfigRoots roots_;
};

// previous is the operation the subject held before on the object, empty when it held none.
struct ExpectedGrant {
    std::string subject;
    std::string object;
    std::string operation;
    std::string previous;
    std::vector<std::string> calls;
};

TEST_F(LearnProposalTest, GrantsTheLeastPermissionPerCallerAndService) {
    const Proposal proposal = Propose();
    // Sorted by subject, then object. reader-set, a Properties Set, needs readwrite where reader
    // holds read; the two tool calls share one grant at the larger need; reader-get and
    // blocked-get are missing because they are already allowed or left.
    const std::vector<ExpectedGrant> expected = {
        {"listed", "svc", "read", "", {"listed-get"}},
        {"org.qel.Cal", "other", "readwrite", "", {"cal-add"}},
        {"org.qel.Cal", "svc", "read", "", {"cal-get", "cal-introspect"}},
        {"python3", "svc", "read", "", {"python-get"}},
        {"reader", "svc", "readwrite", "read", {"reader-set"}},
        {"tool-2", "svc", "readwrite", "", {"tool-getall", "tool-reset"}},
    };
    ASSERT_EQ(proposal.grants.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ProposedGrant& grant = proposal.grants[i];
        SCOPED_TRACE(expected[i].subject + " on " + expected[i].object);
        EXPECT_EQ(grant.subject, expected[i].subject);
        EXPECT_EQ(grant.object, expected[i].object);
        EXPECT_EQ(grant.operation, expected[i].operation);
        EXPECT_EQ(grant.previous, expected[i].previous);
        EXPECT_EQ(Origins(grant.calls), expected[i].calls);
    }
}

TEST_F(LearnProposalTest, NamesNewCallersOnlyAndWarnsAboutInterpreters) {
    const Proposal proposal = Propose();
    // Only callers matched by no subject get one: the application by its app id, python3, and
    // /usr/bin/tool as "tool-2"; listed, reader and blocked already exist.
    ASSERT_EQ(proposal.subjects.size(), 3u);
    EXPECT_EQ(proposal.subjects[0].name, "org.qel.Cal");
    EXPECT_EQ(proposal.subjects[0].subtype, "quorvane-package");
    EXPECT_EQ(proposal.subjects[0].attrs.quorvane_applicationid, "org.qel.Cal");
    EXPECT_EQ(proposal.subjects[1].name, "python3");
    EXPECT_EQ(proposal.subjects[2].name, "tool-2");
    EXPECT_EQ(proposal.subjects[2].attrs.exes, std::vector<std::string>{"/usr/bin/tool"});
    // A single warning, about the interpreter python3, whose grant would cover every script it
    // runs.
    ASSERT_EQ(proposal.warnings.size(), 1u);
    EXPECT_NE(proposal.warnings[0].find("python3"), std::string::npos);
    EXPECT_NE(proposal.warnings[0].find("every script"), std::string::npos);

    // reader-get is already allowed by reader's own policy; blocked-get stays left because
    // blocked's policy says deny.
    EXPECT_EQ(Origins(proposal.allowed), std::vector<std::string>{"reader-get"});
    ASSERT_EQ(proposal.left.size(), 1u);
    EXPECT_EQ(kCalls[proposal.left[0].call].origin, "blocked-get");
}

// A service's own read members need only read, as a Properties Get does;
// a call without an interface header may reach another interface's method
// of that name, so it needs read and write, as the bus judges it.
TEST_F(LearnProposalTest, ReadMembersOfTheServiceNeedOnlyRead) {
    // A whitelisted service listing GetWallpaper among its read members.
    tree_.Write("usr/share", "entity.d/wall.object",
                R"({"name": "wall", "type": "object", "subtype": "dbus",
                    "attrs": {"dbus_type": "session", "dbus_destination": "org.qel.Wall",
                              "dbus_read_members": ["GetWallpaper"]},
                    "available_operations": ["read", "readwrite"]})");
    tree_.Write("usr/share", "mode.d/wall.mode", R"({"object": "wall", "mode": "whitelist"})");
    RecordedCall bare = Call("/usr/bin/bare", "", "org.qel.Wall", "", "GetWallpaper", "bare-get");
    // Call stores "" as the interface; reset makes the header absent rather than empty.
    bare.call.interface.reset();
    const std::vector<RecordedCall> calls = {
        Call("/usr/bin/viewer", "", "org.qel.Wall", "org.qel.Wall", "GetWallpaper", "viewer-get"),
        Call("/usr/bin/setter", "", "org.qel.Wall", "org.qel.Wall", "SetWallpaper", "setter-set"),
        bare,
    };
    const zelk::MergedConfig merged = Merged();
    const Proposal proposal =
        zelk::tool::ProposeGrants(zelk::BuildRuleCache(merged, "session"), merged, calls);
    // Grants come in subject order: bare, setter, viewer.
    ASSERT_EQ(proposal.grants.size(), 3u);
    EXPECT_EQ(proposal.grants[0].subject, "bare");
    EXPECT_EQ(proposal.grants[0].operation, "readwrite");
    EXPECT_EQ(proposal.grants[1].subject, "setter");
    EXPECT_EQ(proposal.grants[1].operation, "readwrite");
    EXPECT_EQ(proposal.grants[2].subject, "viewer");
    EXPECT_EQ(proposal.grants[2].operation, "read");
}

TEST_F(LearnProposalTest, LoadedProposalAllowsTheCallsAndNothingMore) {
    const Proposal proposal = Propose();
    std::vector<zelk::tool::LearnedFile> files;
    std::string error;
    // The proposal is built and written into the administrator's (etc) level of the scratch tree.
    const std::string etc = roots_.Root(zelk::ConfigLevel::kEtc);
    ASSERT_TRUE(zelk::tool::BuildLearnedFiles(proposal, etc, files, error)) << error;
    ASSERT_TRUE(zelk::tool::WriteLearnedFiles(files, etc, error)) << error;

    // The cache is rebuilt from the tree as it stands after learn has written its files.
    const zelk::RuleCache cache = zelk::BuildRuleCache(Merged(), "session");
    auto allowed = [&cache](const RecordedCall& recorded, const CallerIdentity& caller) {
        return zelk::tool::JudgeCall(cache, recorded.call, caller).allowed;
    };
    // A caller whose exe no subject lists.
    const CallerIdentity stranger{0, "/usr/bin/stranger", "", ""};
    for (const RecordedCall& recorded : kCalls) {
        SCOPED_TRACE(recorded.origin);
        // Each recorded call is allowed for its own caller except blocked-get, which the proposal
        // left alone.
        EXPECT_EQ(allowed(recorded, recorded.caller), recorded.origin != "blocked-get");
        // Both services are whitelists, so an unmatched caller stays denied on every call.
        EXPECT_FALSE(allowed(recorded, stranger));
    }
    // Read where only reads were seen: the application may not write svc.
    EXPECT_FALSE(allowed(Call("", "", "org.qel.Svc", kProperties, "Set", ""), kCalls[0].caller));
    // The administrator's own entry in the file learn added to stays.
    EXPECT_TRUE(allowed(Call("", "", "org.qel.Other", kProperties, "Get", ""), kCalls[5].caller));

    // The written tree must also pass the command-line tool's lint with no errors and no warnings.
    const zelk::testing::ToolRun lint = zelk::testing::RunZelkAc({"lint", "--root", tree_.root()});
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_NE(lint.out.find("0 errors, 0 warnings"), std::string::npos) << lint.out;
}

TEST_F(LearnProposalTest, LeavesAFileItWouldLoseAlone) {
    // An unparseable file at the path where learn would write the new tool-2 subject;
    // BuildLearnedFiles fails and names it rather than replacing its content.
    tree_.Write("etc", "entity.d/tool-2.subject", "not json");
    std::vector<zelk::tool::LearnedFile> files;
    std::string error;
    EXPECT_FALSE(zelk::tool::BuildLearnedFiles(Propose(), roots_.Root(zelk::ConfigLevel::kEtc),
                                               files, error));
    EXPECT_NE(error.find("tool-2.subject"), std::string::npos) << error;
}

}  // namespace
