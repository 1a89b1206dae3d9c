// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/call_judge.h"

#include <algorithm>
#include <cstring>

#include "ac/denial_reason.h"
#include "ac/request_permission.h"

namespace zelk {
namespace {

// Calls on this interface carry a second interface, that of the property, and only they get the
// two-way interface test below.
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// A null field never equals a value, so an exact key turns away a call that lacks the field: a
// path key meets no call whose path is null.
bool Equal(const std::string& value, const char* field) {
    return field != nullptr && value == field;
}

// Whether a rule's key admits field: no key admits anything; an exact value
// must equal it; a pattern must match it (a pattern that cannot be used
// admits anything, as it always has).
bool KeyAdmits(const RuleCache& cache, const std::string& value, uint32_t pattern,
               const char* field) {
    if (value.empty()) return true;
    // A compiled pattern takes precedence, so the key's text is then never compared literally.
    if (pattern != kNoPattern) return cache.patterns[pattern].matches(field);
    return Equal(value, field);
}

bool InterfaceSelects(const RuleCache& cache, const Rule& rule, const ZelkAcCall& call) {
    const std::string& key = rule.attrs.dbus_interface;
    // A key is passed over when the call has no interface header, so omitting the header cannot
    // escape a rule.
    if (key.empty() || call.interface == nullptr) return true;
    const uint32_t pattern = rule.patterns.interface;
    if (std::strcmp(call.interface, kPropertiesInterface) == 0) {
        const char* property = call.property_interface;
        // Without a property interface the call may touch any interface's properties, so every key
        // admits it.
        if (property == nullptr || property[0] == '\0') return true;
        // Either the Properties interface itself or the property's interface may satisfy the key.
        return KeyAdmits(cache, key, pattern, call.interface) ||
               KeyAdmits(cache, key, pattern, property);
    }
    return KeyAdmits(cache, key, pattern, call.interface);
}

bool DestinationSelects(const RuleCache& cache, const Rule& rule, const ZelkAcCall& call) {
    const std::string& key = rule.attrs.dbus_destination;
    if (key.empty()) return true;
    const uint32_t pattern = rule.patterns.destination;
    // The destination is tried first, then each recipient name in turn; null names are skipped and
    // the first name admitted ends the search.
    if (KeyAdmits(cache, key, pattern, call.destination)) return true;
    for (size_t i = 0; i < call.n_recipient_names; ++i) {
        const char* name = call.recipient_names[i];
        if (name != nullptr && KeyAdmits(cache, key, pattern, name)) return true;
    }
    return false;
}

// Rule indices with room for the usual handful inside, so that judging a
// call allocates nothing.
class RuleList {
public:
    void push_back(uint32_t rule) {
        // The first 16 entries stay in the inline array; the 17th copies those 16 into the vector
        // once, and every later entry goes there.
        if (size_ < kInline) {
            inline_[size_++] = rule;
            return;
        }
        if (more_.empty()) more_.assign(inline_, inline_ + kInline);
        more_.push_back(rule);
        ++size_;
    }
    // Storage is chosen by whether the vector holds anything, so after a spill begin and end walk
    // the vector, not the stale inline array.
    uint32_t* begin() { return more_.empty() ? inline_ : more_.data(); }
    uint32_t* end() { return begin() + size_; }
    size_t size() const { return size_; }
    // Only shrinking after unique happens here; inline storage needs no change because size_
    // bounds every read.
    void resize(size_t size) {
        size_ = size;
        if (!more_.empty()) more_.resize(size);
    }

private:
    static constexpr size_t kInline = 16;
    uint32_t inline_[kInline];
    std::vector<uint32_t> more_;
    size_t size_ = 0;
};

// The rules that may select the call by its destination: those the index
// files under the destination or under one of the recipient's names, and
// the unindexed ones; ascending, each once.
template <typename List>
void Candidates(const RuleCache& cache, const ZelkAcCall& call, List& list) {
    auto add = [&list](uint32_t rule) { list.push_back(rule); };
    const DestinationIndex& index = cache.destinations;
    // Several names can file the same rule, so duplicates are expected until the sort and unique
    // below.
    if (call.destination != nullptr) index.ForEachExact(cache.rules, call.destination, add);
    for (size_t i = 0; i < call.n_recipient_names; ++i) {
        const char* name = call.recipient_names[i];
        if (name != nullptr) index.ForEachExact(cache.rules, name, add);
    }
    // Unindexed rules are candidates for every call, whatever its names.
    for (uint32_t rule : index.unindexed()) list.push_back(rule);
    // Sorting puts candidates in rule order, which JudgeCall relies on for first denial; unique
    // then drops repeats and resize trims the tail.
    std::sort(list.begin(), list.end());
    list.resize(std::unique(list.begin(), list.end()) - list.begin());
}

}  // namespace

bool RuleSelectsCall(const RuleCache& cache, const Rule& rule, const ZelkAcCall& call) {
    // The cheap message-type flag comes first, and && stops at the first key that refuses.
    return rule.selects_method_calls && DestinationSelects(cache, rule, call) &&
           KeyAdmits(cache, rule.attrs.dbus_path, rule.patterns.path, call.path) &&
           InterfaceSelects(cache, rule, call) && rule.CoversMember(call.member);
}

void SelectRules(const RuleCache& cache, const ZelkAcCall& call, std::vector<uint32_t>& ret_rules) {
    // The local list keeps up to 16 candidates without a heap allocation.
    RuleList candidates;
    Candidates(cache, call, candidates);
    ret_rules.clear();
    for (uint32_t rule : candidates) {
        if (RuleSelectsCall(cache, cache.rules[rule], call)) ret_rules.push_back(rule);
    }
}

Permission RequestedPermissionOf(const Rule& rule, const ZelkAcCall& call) {
    return RequestedPermission(rule, call.interface, call.member);
}

RuleDecision DecideRule(const RuleCache& cache, uint32_t rule, const ZelkAcCall& call,
                        std::string_view app_id, std::string_view exe) {
    RuleDecision decision;
    decision.rule = rule;
    decision.requested = RequestedPermissionOf(cache.rules[rule], call);
    decision.grant = FindCallerGrant(cache, cache.rules[rule], app_id, exe);
    decision.allowed = Grants(decision.grant.permission, decision.requested);
    return decision;
}

ZelkAcVerdict JudgeCall(const RuleCache& cache, const ZelkAcCall& call, std::string_view app_id,
                        std::string_view exe) {
    // Zeroing first means a call no rule selects comes back allowed with selected 0 and null rule
    // and reason.
    ZelkAcVerdict verdict = {};
    verdict.allowed = 1;
    RuleList candidates;
    Candidates(cache, call, candidates);
    for (uint32_t rule : candidates) {
        if (!RuleSelectsCall(cache, cache.rules[rule], call)) continue;
        // Counting continues after a denial so selected reports every selecting rule, but no later
        // rule is decided, so only the first denial sets rule and reason.
        ++verdict.selected;
        if (!verdict.allowed) continue;
        const RuleDecision decision = DecideRule(cache, rule, call, app_id, exe);
        if (decision.allowed) continue;
        verdict.allowed = 0;
        // The name points into the cache's rule and stays valid only as long as that cache.
        verdict.rule = cache.rules[rule].name.c_str();
        verdict.reason =
            NewDenialReason(std::string(exe), std::string(app_id), ToInt(decision.requested),
                            ToInt(decision.grant.permission));
    }
    return verdict;
}

}  // namespace zelk
