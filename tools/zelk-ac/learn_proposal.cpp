// SPDX-License-Identifier: LGPL-2.1-or-later
#include "learn_proposal.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "general_purpose_programs.h"
#include "output.h"
#include "zelk_ac_constants.h"

namespace zelk::tool {
namespace {

// Linear search that compares whole strings.
bool Lists(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Whether subject names the caller as the decision looks for it.
bool NamesCaller(const EntityInfoData& subject, const CallerIdentity& caller) {
    if (subject.type != kEntityTypeSubject) return false;
    if (!caller.app_id.empty()) {
        return subject.subtype == kEntitySubtypeQuorvane &&
               subject.attrs.quorvane_applicationid == caller.app_id;
    }
    const EntityAttrs& attrs = subject.attrs;
    return (Lists(attrs.exes, caller.exe) || Lists(attrs.additional_exes, caller.exe)) &&
           !Lists(attrs.exclude_exes, caller.exe);
}

// A name made of letters, digits, '.', '_' and '-'.
std::string EntityNameFor(const CallerIdentity& caller) {
    // Example: the app id "org.a.B" stays "org.a.B", and the exe "/opt/my tool" gives "my-tool".
    // Each character outside the plain set becomes '-'.
    std::string base = caller.app_id;
    // When exe has no '/', rfind returns npos and npos + 1 wraps to 0, so the whole exe becomes
    // the base.
    if (base.empty()) base = caller.exe.substr(caller.exe.rfind('/') + 1);
    for (char& c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) c = '-';
    }
    // An empty base (an exe ending in '/') becomes "caller", and a base starting with '.' is
    // prefixed, e.g. ".hidden" gives "caller.hidden".
    if (base.empty() || base[0] == '.') base = "caller" + base;
    return base;
}

std::string OperationWord(Permission permission) { return DBusPermToString(ToInt(permission)); }

class Proposer {
public:
    Proposer(const RuleCache& cache, const MergedConfig& merged) : cache_(cache), merged_(merged) {}

    // index is the call's position in the recording and goes unchanged into allowed, left or a
    // grant's calls. Each denying rule of the judgement is handled on its own, so one call can be
    // left for one rule and granted for another.
    void Add(size_t index, const RecordedCall& recorded) {
        const CallJudgement judgement = JudgeCall(cache_, recorded.call, recorded.caller);
        if (judgement.allowed) {
            proposal_.allowed.push_back(index);
            return;
        }
        for (const RuleJudgement& rule : judgement.rules) {
            if (rule.allowed) continue;
            if (rule.decided_by != DecidedBy::kModeDefault && rule.operation == "deny") {
                proposal_.left.push_back({index, "subject " + Quoted(rule.subscriber) +
                                                     " is refused " + Quoted(rule.rule_name) +
                                                     " on purpose (\"deny\"): left as it is"});
                continue;
            }
            // A mode-default denial has no deciding subscriber, so the grant goes to the subject
            // that names the caller. Any other denial goes to the subscriber that decided it.
            const std::string subject = rule.decided_by == DecidedBy::kModeDefault
                                            ? SubjectFor(recorded.caller)
                                            : rule.subscriber;
            Grant(subject, rule, index);
        }
    }

    // Call it once, after every Add, since it moves the proposal out. The std::map keys give
    // grants ordered by subject then object, and new subjects ordered by name. Each grant's
    // operation word comes from the permission its needed_ entry ended at.
    Proposal Finish() {
        for (auto& [key, grant] : grants_) {
            grant.operation = OperationWord(needed_[key]);
            proposal_.grants.push_back(std::move(grant));
        }
        for (auto& [name, subject] : new_subjects_)
            proposal_.subjects.push_back(std::move(subject));
        return std::move(proposal_);
    }

private:
    // The existing or new subject that will name the caller.
    std::string SubjectFor(const CallerIdentity& caller) {
        // Callers are keyed by kind and value ("exe:/usr/bin/x" or "app:org.a"), so an exe and an
        // app id with the same text stay apart, and each caller is looked up once.
        const std::string key =
            caller.app_id.empty() ? "exe:" + caller.exe : "app:" + caller.app_id;
        auto known = subject_of_caller_.find(key);
        if (known != subject_of_caller_.end()) return known->second;
        std::string name;
        // merged_.entities is walked in name order, so the first matching entity by name wins.
        for (const auto& [entity_name, entity] : merged_.entities) {
            if (NamesCaller(entity, caller)) {
                name = entity_name;
                break;
            }
        }
        if (name.empty()) name = NewSubject(caller);
        subject_of_caller_[key] = name;
        return name;
    }

    std::string NewSubject(const CallerIdentity& caller) {
        const std::string base = EntityNameFor(caller);
        std::string name = base;
        // Numbered suffixes start at 2 and skip names taken in merged_ or already proposed: "foo",
        // then "foo-2", then "foo-3".
        for (int n = 2; merged_.entities.count(name) != 0 || new_subjects_.count(name) != 0; ++n) {
            name = base + '-' + std::to_string(n);
        }
        EntityInfoData subject;
        subject.name = name;
        subject.type = kEntityTypeSubject;
        if (caller.app_id.empty()) {
            subject.subtype = kEntitySubtypeExe;
            subject.attrs.exes = {caller.exe};
            subject.description = "The program " + caller.exe + " (learned from recorded calls)";
            // An exe subject for a general-purpose program is still created, but the proposal
            // carries a warning about it.
            const std::string kind = GeneralPurposeKind(caller.exe);
            if (!kind.empty()) {
                proposal_.warnings.push_back("new subject " + Quoted(name) + ": " +
                                             GeneralPurposeWarning(caller.exe, kind));
            }
        } else {
            subject.subtype = kEntitySubtypeQuorvane;
            subject.attrs.quorvane_applicationid = caller.app_id;
            subject.description =
                "The application " + caller.app_id + " (learned from recorded calls)";
        }
        new_subjects_[name] = std::move(subject);
        return name;
    }

    void Grant(const std::string& subject, const RuleJudgement& rule, size_t index) {
        // There is one grant per (subject, object), so later calls through the same rule for the
        // same subject join it.
        const auto key = std::make_pair(subject, rule.rule_name);
        auto [it, fresh] = grants_.try_emplace(key);
        ProposedGrant& grant = it->second;
        if (fresh) {
            grant.subject = subject;
            grant.object = rule.rule_name;
            // previous is filled only when the grant goes to the subscriber that decided the
            // denial.
            if (rule.subscriber == subject) grant.previous = rule.operation;
            needed_[key] = Permission::kRead;
        }
        // Indices arrive in increasing order, so comparing with the last one keeps a call listed
        // once even when it reaches this grant more than once.
        if (grant.calls.empty() || grant.calls.back() != index) grant.calls.push_back(index);
        // Read where only reads were seen; anything more asks for all of it.
        const auto requested = static_cast<Permission>(rule.requested);
        // needed_ starts at kRead and only rises. Once Grants says it does not cover a requested
        // permission, it becomes kReadWrite; e.g. a read call followed by a write call ends as
        // "readwrite".
        if (!Grants(needed_[key], requested)) needed_[key] = Permission::kReadWrite;
    }

    const RuleCache& cache_;
    const MergedConfig& merged_;
    Proposal proposal_;
    std::map<std::string, std::string> subject_of_caller_;
    std::map<std::string, EntityInfoData> new_subjects_;
    std::map<std::pair<std::string, std::string>, ProposedGrant> grants_;
    std::map<std::pair<std::string, std::string>, Permission> needed_;
};

}  // namespace

Proposal ProposeGrants(const RuleCache& cache, const MergedConfig& merged,
                       const std::vector<RecordedCall>& calls) {
    Proposer proposer(cache, merged);
    // The loop index is the index that allowed, left and each grant's calls refer to.
    for (size_t i = 0; i < calls.size(); ++i) proposer.Add(i, calls[i]);
    return proposer.Finish();
}

}  // namespace zelk::tool
