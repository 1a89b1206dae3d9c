// SPDX-License-Identifier: LGPL-2.1-or-later
// The judge of one method call, for hosts that route calls themselves: which
// rules select the call, found through the cache's destination index, and
// the decision of each for a caller whose identity the host already holds.
// ZelkAcJudge() answers from here; the admin tool's check and monitor select
// rules here too, so that they decide exactly as an enforcing host does.
//
// A rule selects a call when each of its keys admits it:
//  - message type: none, or "method_call";
//  - destination: an exact name equal to the call's destination or to one of
//    the names of the connection it reaches (its unique name, names it owns,
//    is queued for or owned earlier); a pattern matching one of these; none;
//  - path: an exact value equal to the call's path, a pattern matching it,
//    or none (a call without a path meets only rules without one);
//  - interface: a call without an interface header meets every interface
//    key, so that leaving the header out cannot get around a rule; a
//    Properties call meets a key that admits its header interface or its
//    property's interface, and every key when it names no property
//    interface (it may then reach the properties of every interface);
//    other calls meet a key that admits their interface; no key admits all;
//  - members: none, or a list naming the call's member literally.
#ifndef ZELK_AC_CALL_JUDGE_H
#define ZELK_AC_CALL_JUDGE_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ac/policy_permission.h"
#include "ac/rule_cache.h"
#include "zelk_ac.h"

namespace zelk {

// Whether rule (of cache) selects call, in every key.
bool RuleSelectsCall(const RuleCache& cache, const Rule& rule, const ZelkAcCall& call);

// The rules of cache that select call, as ascending rule indices, each once,
// into ret_rules (cleared first). Looks at the rules the destination index
// names for the call's names and at the unindexed rules, never at all rules.
void SelectRules(const RuleCache& cache, const ZelkAcCall& call, std::vector<uint32_t>& ret_rules);

// The decision of one selecting rule for a caller.
struct RuleDecision {
    uint32_t rule = 0;
    Permission requested = Permission::kReadWrite;
    PolicyGrant grant;
    bool allowed = true;
};

// What the call requests under rule (read or read and write), from its
// interface header, its member and the rule's read members
// (RequestedPermission, request_permission.h).
Permission RequestedPermissionOf(const Rule& rule, const ZelkAcCall& call);

// The decision of rule on call for a caller with app_id and exe.
RuleDecision DecideRule(const RuleCache& cache, uint32_t rule, const ZelkAcCall& call,
                        std::string_view app_id, std::string_view exe);

// The whole judgement: every selecting rule decides, in rule order, and the
// first that denies decides the call. Fills the verdict as ZelkAcJudge()
// does (a reason text from malloc on denial, null when it cannot be
// allocated). Allocates nothing more for a call with few names and rules.
// Throws only std::bad_alloc.
ZelkAcVerdict JudgeCall(const RuleCache& cache, const ZelkAcCall& call, std::string_view app_id,
                        std::string_view exe);

}  // namespace zelk

#endif  // ZELK_AC_CALL_JUDGE_H
