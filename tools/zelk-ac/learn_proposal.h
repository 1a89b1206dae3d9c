// SPDX-License-Identifier: LGPL-2.1-or-later
// The smallest change of a configuration that would have allowed a set of
// recorded calls: for each caller and each service whose rule denied one
// of its calls, the least permission those calls needed, granted to the
// subject that decides for the caller (or to a new subject naming it).
// Which rules select a call and what they decide is the library's judge's.
#ifndef ZELK_TOOL_LEARN_PROPOSAL_H
#define ZELK_TOOL_LEARN_PROPOSAL_H

#include <cstddef>
#include <string>
#include <vector>

#include "ac/rule_cache.h"
#include "common/permission.h"
#include "config/config_tree.h"
#include "learn_record.h"

namespace zelk::tool {

// One policy object to grant: subject gets operation on object.
struct ProposedGrant {
    std::string subject;
    std::string object;
    std::string operation;      // "read" or "readwrite": the least the calls needed
    std::string previous;       // the subject's operation word on the object before ("" none)
    std::vector<size_t> calls;  // the recorded calls it allows, indices into the recording
};

// A call that no grant is proposed for, and why.
struct LeftCall {
    size_t call = 0;
    std::string why;
};

struct Proposal {
    std::vector<EntityInfoData> subjects;  // new subject entities, by name
    std::vector<ProposedGrant> grants;     // by subject, then object
    std::vector<std::string> warnings;     // new subjects that name general-purpose programs
    std::vector<size_t> allowed;           // calls the configuration allows already
    std::vector<LeftCall> left;            // calls denied but not granted
};

// Judges each call with the rules of cache (built from merged) and
// proposes grants for the rules that deny it. The subject of a grant is
// the subscriber that decided the denial, or an existing subject that
// names the caller (by application id when the caller has one, else by
// executable; the first by name), or a new subject: a "quorvane-package"
// subject for a caller with an application id, an "exe" subject otherwise,
// named after the application id or the executable's file name, made
// unique among merged's entities. A subject refused the service with
// "deny" is left as it is.
Proposal ProposeGrants(const RuleCache& cache, const MergedConfig& merged,
                       const std::vector<RecordedCall>& calls);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_LEARN_PROPOSAL_H
