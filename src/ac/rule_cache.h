// SPDX-License-Identifier: LGPL-2.1-or-later
// The rule cache: what the broker's checks are served from. One rule per
// D-Bus entity of the bus the cache was built for, in name order; the rule
// index is the position in `rules`. Everything a check needs is resolved
// when the cache is built, so a check indexes rules and subscribers by
// position, and converts or compiles nothing. The cache keeps only what the
// checks and the match-rule texts read, not the configuration records.
#ifndef ZELK_AC_RULE_CACHE_H
#define ZELK_AC_RULE_CACHE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ac/destination_index.h"
#include "common/compiled_pattern.h"
#include "common/permission.h"
#include "common/zelkregex.h"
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

// A name field without a compiled pattern: its value is exact (or empty)
// and restricts nothing per message.
constexpr uint32_t kNoPattern = UINT32_MAX;

// The attributes of a rule's D-Bus entity that its match-rule texts and
// pattern checks read, named as in the entity record.
struct RuleAttrs {
    std::string dbus_msg_type;
    std::string dbus_destination;
    std::string dbus_path;
    std::string dbus_interface;
    std::string dbus_eavesdrop;
    std::vector<std::string> dbus_members;  // empty when there were too many

    friend bool operator==(const RuleAttrs& a, const RuleAttrs& b) {
        return a.dbus_msg_type == b.dbus_msg_type && a.dbus_destination == b.dbus_destination &&
               a.dbus_path == b.dbus_path && a.dbus_interface == b.dbus_interface &&
               a.dbus_eavesdrop == b.dbus_eavesdrop && a.dbus_members == b.dbus_members;
    }
};

// The name fields of a rule that are patterns, as indices into
// RuleCache::patterns; kNoPattern for a field whose value is no pattern.
struct RulePatterns {
    uint32_t path = kNoPattern;
    uint32_t interface = kNoPattern;
    uint32_t destination = kNoPattern;

    friend bool operator==(const RulePatterns& a, const RulePatterns& b) {
        return a.path == b.path && a.interface == b.interface && a.destination == b.destination;
    }
};

// A rule lists members in its own order; one with more than this many also
// keeps them in name order, so that a call finds its member by a binary
// search.
constexpr size_t kMembersSearchedInOrder = 8;

struct Rule {
    std::string name;  // the D-Bus entity's name
    RuleAttrs attrs;
    std::string mode;  // the mode record's word, or "blacklist" without one
    Permission mode_grant = Permission::kUndefined;  // what the mode word grants
    // Subjects holding a policy object on the entity: indices into
    // RuleCache::subscribers, ascending (so by name), each once.
    std::vector<uint32_t> subscribers;
    RulePatterns patterns;
    // Whether the rule's message type lets it select method calls at all
    // (no dbus_msg_type, or "method_call").
    bool selects_method_calls = true;
    // attrs.dbus_members by name, as indices into it; empty unless there are
    // more than kMembersSearchedInOrder members.
    std::vector<uint32_t> members_by_name;
    // The entity's attrs.dbus_read_members: members that request only read,
    // ascending, each once.
    std::vector<std::string> read_members;

    friend bool operator==(const Rule& a, const Rule& b) {
        return a.name == b.name && a.attrs == b.attrs && a.mode == b.mode &&
               a.mode_grant == b.mode_grant && a.subscribers == b.subscribers &&
               a.patterns == b.patterns && a.selects_method_calls == b.selects_method_calls &&
               a.members_by_name == b.members_by_name && a.read_members == b.read_members;
    }

    // Whether member is one of the rule's members, or the rule has none.
    bool CoversMember(const char* member) const;

    // Whether member is one of the rule's read members (a binary search).
    bool ReadsOnly(const char* member) const;
};

// A subscriber's policy object on a D-Bus entity (of either bus).
struct SubscriberObject {
    std::string object;     // the entity's name
    std::string operation;  // the first operation word; empty when there is none
    Permission permission = Permission::kUndefined;  // that word's value; 8 without one

    friend bool operator==(const SubscriberObject& a, const SubscriberObject& b) {
        return a.object == b.object && a.operation == b.operation && a.permission == b.permission;
    }
};

// A subject that has an entity record and names a D-Bus entity (of either
// bus) in some policy entry: what identifies a caller as this subject, and
// its policy objects.
struct Subscriber {
    std::string name;
    // quorvane_applicationid of a "quorvane-package" subject; empty for
    // every other subtype, whose application id identifies nobody.
    std::string application_id;
    // The executables that identify the caller: exes then additional_exes,
    // in their order, without those listed in exclude_exes.
    std::vector<std::string> exes;
    // The objects on D-Bus entities of the merged policy record filed under
    // this name, from every entry of that record, in policy order; empty
    // when there is no such record.
    std::vector<SubscriberObject> objects;

    friend bool operator==(const Subscriber& a, const Subscriber& b) {
        return a.name == b.name && a.application_id == b.application_id && a.exes == b.exes &&
               a.objects == b.objects;
    }
};

// The compiled patterns of one rule's name fields, for tools that show them;
// a field without a pattern holds its exact value.
struct RuleMatchers {
    CompiledPattern path;
    CompiledPattern interface;
    CompiledPattern destination;
};

struct RuleCache {
    std::vector<Rule> rules;                // the rule index is the position
    std::vector<Subscriber> subscribers;    // ascending names
    std::vector<CompiledPattern> patterns;  // every pattern value of the rules, once

    // The rules by exact destination name, and those without one.
    DestinationIndex destinations;

    // Selected D-Bus entities left out because the cache was full.
    size_t refused_entities = 0;

    // The configuration files the build could not load (only for caches
    // built from the configuration roots).
    std::vector<RefusedFile> refused_files;

    size_t rule_count() const { return rules.size(); }

    // The subscriber named name; null when there is none.
    const Subscriber* FindSubscriber(const std::string& name) const;

    // The compiled pattern at index; null for kNoPattern.
    const CompiledPattern* Pattern(uint32_t index) const {
        return index == kNoPattern ? nullptr : &patterns[index];
    }

    // The matchers of rule i (which must be below the rule count).
    RuleMatchers MatchersOf(size_t i) const;
    // The names of rule i's subscribers, ascending.
    std::vector<std::string> SubscriberNamesOf(size_t i) const;
};

// Builds the cache for bus_type from an effective configuration. Entities
// past the kMaxRules-th (in name order) are refused and logged once at
// LOG_ERR. The converter's messages for patterns that do not convert go to
// sink once per build (a null sink drops them); the overloads without a sink
// print them on standard output. Throws only on memory exhaustion.
RuleCache BuildRuleCache(const MergedConfig& config, const std::string& bus_type,
                         const PatternMessageSink& sink);
RuleCache BuildRuleCache(const MergedConfig& config, const std::string& bus_type);

// The same, taking the configuration apart as it goes: each record is
// released once what the cache keeps of it is taken, so that a build holds
// little more than the configuration it was given, and the pages it frees
// go back to the system as it goes. Once the configuration is freed, what
// the cache keeps is moved into fresh storage (rule_cache_compaction.h), so
// that it does not hold on to pages the records lay in.
RuleCache BuildRuleCache(MergedConfig&& config, const std::string& bus_type,
                         const PatternMessageSink& sink);

// Loads and merges the configuration tree under roots, then builds, holding
// at any time about one copy of the configuration besides the new cache.
RuleCache BuildRuleCache(const ConfigRoots& roots, const std::string& bus_type,
                         const PatternMessageSink& sink);
RuleCache BuildRuleCache(const ConfigRoots& roots, const std::string& bus_type);

// The cache the exported C functions serve from; empty until the first
// successful InitRuleCache.
const RuleCache& ActiveRuleCache();

// Builds a new cache aside and makes it active only once it is complete;
// on any failure the active cache stays as it was. Converter messages go
// to sink (standard output without one). Returns whether the new cache was
// installed.
bool InitRuleCache(const ConfigRoots& roots, const std::string& bus_type,
                   const PatternMessageSink& sink) noexcept;
bool InitRuleCache(const ConfigRoots& roots, const std::string& bus_type) noexcept;

// Builds a cache with build and makes it active only if build returns;
// an exception leaves the active cache as it was. Returns whether the new
// cache was installed.
bool ReplaceActiveRuleCache(const std::function<RuleCache()>& build) noexcept;

// Makes cache the active one (the previous one is destroyed).
void InstallRuleCache(RuleCache&& cache) noexcept;

}  // namespace zelk

#endif  // ZELK_AC_RULE_CACHE_H
