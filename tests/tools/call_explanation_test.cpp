// SPDX-License-Identifier: LGPL-2.1-or-later
// The calls check and monitor describe, as the library's judge takes them:
// absent header fields stay absent, the recipient's names reach the judge,
// and each selecting rule's decision comes out with what made it.
#include "call_explanation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ac/rule_cache.h"
#include "config/config_roots.h"
#include "support/config_tree_writer.h"
#include "support/scratch_dir.h"

namespace zelk::tool {
namespace {

using zelk::testing::DBusEntity;
using zelk::testing::PolicyDocument;
using zelk::testing::PolicyEntry;
using zelk::testing::SubjectEntity;

// Builds, in a scratch tree, a session-bus cache of exactly two rules, so that the tests can name
// them by index.
class CallExplanationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every file goes to the usr_share level of roots placed under the scratch directory.
        const ConfigRoots roots = ConfigRoots::UnderDirectory(scratch_.path());
        const std::string& root = roots.usr_share;
        // Rules in name order: 0 path (a blacklist on one path), 1 svc (a
        // whitelist on a service's interface).
        zelk::testing::WriteEntity(root, DBusEntity("svc", "session",
                                                    {{"dbus_destination", "org.zelk.Svc"},
                                                     {"dbus_interface", "org.zelk.Svc"}}));
        zelk::testing::WriteEntity(
            root, DBusEntity("path", "session", {{"dbus_path", "/org/zelk/Open"}}));
        zelk::testing::WriteMode(root, "svc", "whitelist");
        zelk::testing::WriteMode(root, "path", "blacklist");
        zelk::testing::WriteEntity(
            root,
            SubjectEntity("app", "quorvane-package", {{"quorvane_applicationid", "org.zelk.App"}}));
        zelk::testing::WriteEntity(root,
                                   SubjectEntity("tool", "exe", {{"exes", {"/usr/bin/tool"}}}));
        // "app" may only read svc.
        zelk::testing::WritePolicy(root, PolicyDocument({PolicyEntry("app", {{"svc", {"read"}}})}));
        // The tool's entry lists readwrite before read; the second test shows which of the two
        // words decides.
        zelk::testing::WritePolicy(
            root, PolicyDocument({PolicyEntry("tool", {{"svc", {"readwrite", "read"}}})}));
        cache_ = BuildRuleCache(roots, "session");
        // The cases below name rules 0 and 1; this guards that numbering.
        ASSERT_EQ(cache_.rule_count(), 2u);
    }

    zelk::testing::ScratchDir scratch_;
    RuleCache cache_;
};

// The path is "/", so the blacklist on /org/zelk/Open never selects, and only rule 1 (svc) can
// appear.
CallDescription Call(std::optional<std::string> destination, std::optional<std::string> interface,
                     std::string member) {
    CallDescription call;
    call.destination = std::move(destination);
    call.path = "/";
    call.interface = std::move(interface);
    call.member = std::move(member);
    return call;
}

TEST_F(CallExplanationTest, SelectsThroughTheLibrarysJudge) {
    const std::string props = kPropertiesInterface;
    struct Case {
        const char* what;
        CallDescription call;
        std::vector<uint32_t> selected;
    };
    // A missing destination and a bare unique name both fail the destination check of svc; the
    // unique name matches only when the recipient's names include org.zelk.Svc.
    std::vector<Case> cases = {
        {"the service's interface", Call("org.zelk.Svc", "org.zelk.Svc", "Do"), {1}},
        {"another interface", Call("org.zelk.Svc", "org.zelk.Other", "Do"), {}},
        {"no interface header", Call("org.zelk.Svc", std::nullopt, "Do"), {1}},
        {"no destination", Call(std::nullopt, "org.zelk.Svc", "Do"), {}},
        {"Properties naming no interface", Call("org.zelk.Svc", props, "Set"), {1}},
        {"Properties naming an empty interface", Call("org.zelk.Svc", props, "Get"), {1}},
        {"Properties of another interface", Call("org.zelk.Svc", props, "Get"), {}},
        {"a unique name alone", Call(":1.4", "org.zelk.Svc", "Do"), {}},
        {"a unique name with its recipient's names", Call(":1.4", "org.zelk.Svc", "Do"), {1}},
    };
    // These indices follow the order of the list above; cases 4 to 6 differ only in the property
    // interface: unset, empty, or another one.
    cases[5].call.property_interface = "";
    cases[6].call.property_interface = "org.zelk.Other";
    cases[8].call.recipient_names = {":1.4", "org.zelk.Svc"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SelectingRules and JudgeCall, with an empty caller, must both list exactly the expected
        // rules.
        EXPECT_EQ(SelectingRules(cache_, c.call), c.selected);
        std::vector<uint32_t> judged;
        for (const RuleJudgement& rule : JudgeCall(cache_, c.call, {}).rules) {
            judged.push_back(rule.rule);
        }
        EXPECT_EQ(judged, c.selected);
    }
}

TEST_F(CallExplanationTest, ExplainsEachSelectingRulesDecision) {
    CallDescription call = Call("org.zelk.Svc", std::nullopt, "Do");
    // The svc destination with no interface, on the blacklisted path, selects both rules.
    call.path = "/org/zelk/Open";
    CallerIdentity app;
    app.exe = "/app/bin/app";
    app.app_id = "org.zelk.App";
    // The exe matches no subject, while the app id matches "app", so the service's rule decides by
    // application id.
    const CallJudgement judgement = JudgeCall(cache_, call, app);

    // The blacklist allows; the service's rule denies, so the call is denied.
    EXPECT_FALSE(judgement.allowed);
    // The whole call's reason is the one given by its denying rule.
    EXPECT_EQ(judgement.reason,
              "caller exe=/app/bin/app, quorvaneApplicationId = org.zelk.App, "
              "request_perm=readwrite, caller_perm=read");
    // Rules come out in index order: path (0), then svc (1).
    ASSERT_EQ(judgement.rules.size(), 2u);
    const RuleJudgement& path = judgement.rules[0];
    EXPECT_EQ(path.rule_name, "path");
    EXPECT_TRUE(path.allowed);
    // The blacklist has no entry for the caller, so its mode's default allows, with no reason.
    EXPECT_EQ(path.decided_by, DecidedBy::kModeDefault);
    EXPECT_EQ(path.mode, "blacklist");
    EXPECT_EQ(path.reason, "");
    const RuleJudgement& svc = judgement.rules[1];
    EXPECT_EQ(svc.rule_name, "svc");
    EXPECT_FALSE(svc.allowed);
    EXPECT_EQ(svc.decided_by, DecidedBy::kApplicationId);
    EXPECT_EQ(svc.subscriber, "app");
    EXPECT_EQ(svc.policy_object, "svc");
    EXPECT_EQ(svc.operation, "read");
    // The request is readwrite (6) and the grant read (4), as in the reason text; 4 falls short of
    // 6, so the rule denies.
    EXPECT_EQ(svc.requested, 6);
    EXPECT_EQ(svc.granted, 4);
    EXPECT_EQ(svc.reason, judgement.reason);

    // A subscriber's first operation word decides.
    CallerIdentity tool;
    // This exe matches the "tool" subject, so its first word, readwrite, grants 6, which covers
    // the request; the call is allowed with no reason.
    tool.exe = "/usr/bin/tool";
    const CallJudgement by_tool = JudgeCall(cache_, call, tool);
    EXPECT_TRUE(by_tool.allowed);
    EXPECT_EQ(by_tool.reason, "");
    ASSERT_EQ(by_tool.rules.size(), 2u);
    EXPECT_EQ(by_tool.rules[1].decided_by, DecidedBy::kExecutable);
    EXPECT_EQ(by_tool.rules[1].operation, "readwrite");
    EXPECT_EQ(by_tool.rules[1].granted, 6);
}

}  // namespace
}  // namespace zelk::tool
