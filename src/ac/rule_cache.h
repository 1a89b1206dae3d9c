// The rule cache: what the broker's checks are served from. One rule per
// D-Bus entity of the bus the cache was built for, in name order; the rule
// index is the position in the per-rule vectors. Everything a check needs is
// resolved when the cache is built, so a check indexes vectors by rule and
// looks subjects up by name, and converts or compiles nothing.
#ifndef ZELK_AC_RULE_CACHE_H
#define ZELK_AC_RULE_CACHE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/compiled_pattern.h"
#include "config/config_records.h"
#include "config/config_roots.h"
#include "config/config_tree.h"

namespace zelk {

// The most rules a cache holds: rule indices are 16-bit, and 65535 is the
// out-of-range answer of the member count.
constexpr size_t kMaxRules = 65535;

// The most member names one rule can announce through the 16-bit member
// count (65535 answers "no such rule"). A rule entity with more is exported
// without member names, so its rule covers every member.
constexpr size_t kMaxRuleMembers = 65534;

// The compiled patterns of one rule's name fields.
struct RuleMatchers {
    CompiledPattern path;
    CompiledPattern interface;
    CompiledPattern destination;
};

struct RuleCache {
    // Per rule, all of the same length (the rule count):
    std::vector<EntityInfoData> entities;                    // the rule's D-Bus entity
    std::vector<ModeData> modes;                             // its mode
    std::vector<std::vector<std::string>> subscriber_lists;  // subjects holding an object on it, ascending
    std::vector<RuleMatchers> matchers;                      // its compiled name fields

    // Subject name to its entity record, for every subject that has one and
    // names a D-Bus entity in some policy entry.
    std::map<std::string, EntityInfoData> subscribers;
    // Subject name to the policy objects on D-Bus entities of the merged
    // policy record filed under that name, in policy order.
    std::map<std::string, ACPolicy> subscriber_policies;

    // Selected D-Bus entities left out because the cache was full.
    size_t refused_entities = 0;

    size_t rule_count() const { return entities.size(); }
};

// Builds the cache for bus_type from an effective configuration. Entities
// past the kMaxRules-th (in name order) are refused and logged once at
// LOG_ERR. The converter's messages for patterns that do not convert are
// printed on standard output once per call. Throws only on memory
// exhaustion.
RuleCache BuildRuleCache(const MergedConfig& config, const std::string& bus_type);

// Loads and merges the configuration tree under roots, then builds.
RuleCache BuildRuleCache(const ConfigRoots& roots, const std::string& bus_type);

// The cache the exported C functions serve from; empty until the first
// successful InitRuleCache.
const RuleCache& ActiveRuleCache();

// Builds a new cache aside and makes it active only once it is complete;
// on any failure the active cache stays as it was. Returns whether the new
// cache was installed.
bool InitRuleCache(const ConfigRoots& roots, const std::string& bus_type) noexcept;

// Builds a cache with build and makes it active only if build returns;
// an exception leaves the active cache as it was. Returns whether the new
// cache was installed.
bool ReplaceActiveRuleCache(const std::function<RuleCache()>& build) noexcept;

// Makes cache the active one (the previous one is destroyed).
void InstallRuleCache(RuleCache&& cache) noexcept;

// The match-rule text of one rule and member into ret_text: key=value
// pairs of the rule entity's exact values joined by ",". Returns false (and
// leaves ret_text empty) for an out-of-range rule or member, or when the
// text would be empty.
bool BuildMatchRuleText(const RuleCache& cache, uint16_t rule, uint16_t member,
                        std::string& ret_text);

// Whether a message with these fields (each may be null) would be selected
// by one of the match rules of rule, as the broker applies them: every
// exact value in the rule's text equals the message's field, and the member
// is one of the rule's members when it has any. The message type is taken
// as a method call. Tools use it to see which rule a message falls under.
bool RuleSelectsMessage(const RuleCache& cache, uint16_t rule, const char* destination,
                        const char* path, const char* interface, const char* member);

}  // namespace zelk

#endif  // ZELK_AC_RULE_CACHE_H
