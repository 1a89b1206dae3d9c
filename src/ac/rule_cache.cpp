// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/rule_cache.h"

#include <malloc.h>
#include <syslog.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ac/rule_cache_compaction.h"
#include "common/log.h"
#include "common/parallel_for.h"
#include "common/string_util.h"
#include "common/take.h"
#include "common/visibility.h"
#include "zelk_ac_constants.h"

namespace zelk {
namespace {

ZELK_INTERNAL RuleCache g_active_cache;

// Installing a built cache must not fail half-way.
static_assert(std::is_nothrow_move_constructible_v<RuleCache> &&
                  std::is_nothrow_move_assignable_v<RuleCache>,
              "a cache moves without throwing");

// A build reads a configuration it was lent (Config is const MergedConfig)
// or takes apart one it was given (Config is MergedConfig): zelk::Take moves
// out of a record that is no longer needed, and copies from one that was
// lent.

// Frees a map that is being taken apart; leaves a lent one alone.
template <class Map>
void Release(Map& map) {
    if constexpr (!std::is_const_v<Map>) map.clear();
}

// Moves past a record of a map; one that is being taken apart frees it.
template <class Map, class Iterator>
Iterator Leave(Map& map, Iterator it) {
    if constexpr (std::is_const_v<Map>) {
        return std::next(it);
    } else {
        return map.erase(it);
    }
}

// The entities of a configuration by name, for the many lookups of a build:
// an open-addressing table of the map's entries, built with one allocation
// and probed once or twice per lookup instead of a walk down the ordered map.
template <class Entities>
class EntityIndex {
public:
    // An entry of the map: (name, entity).
    using Entry = std::remove_reference_t<decltype(*std::declval<Entities&>().begin())>;

    explicit EntityIndex(Entities& entities) {
        size_t size = 16;
        while (size < entities.size() * 2) size *= 2;
        slots_.resize(size);
        for (Entry& entry : entities) {
            const size_t hash = Hash(entry.first);
            size_t i = hash & (slots_.size() - 1);
            while (slots_[i].entry != nullptr) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = {hash, &entry};
        }
    }

    // The entry of the entity named name, or nullptr.
    Entry* Find(const std::string& name) const {
        const size_t hash = Hash(name);
        for (size_t i = hash & (slots_.size() - 1); slots_[i].entry != nullptr;
             i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].hash == hash && slots_[i].entry->first == name) return slots_[i].entry;
        }
        return nullptr;
    }

    bool IsDBusEntity(const std::string& name) const {
        const Entry* entry = Find(name);
        return entry != nullptr && entry->second.subtype == kEntitySubtypeDBus;
    }

    bool HasDBusObject(const ACPolicy& entry) const {
        return std::any_of(entry.objects.begin(), entry.objects.end(),
                           [&](const PolicyObject& object) { return IsDBusEntity(object.object); });
    }

private:
    struct Slot {
        size_t hash = 0;
        Entry* entry = nullptr;
    };

    static size_t Hash(const std::string& name) { return std::hash<std::string>()(name); }

    // At most half full, so every probe sequence ends at an empty slot.
    std::vector<Slot> slots_;
};

bool Contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// What identifies a caller as the subject entity.
template <class Entity>
void TakeIdentity(Entity& entity, Subscriber& subscriber) {
    auto& attrs = entity.attrs;
    if (entity.subtype == kEntitySubtypeQuorvane) {
        subscriber.application_id = Take(attrs.quorvane_applicationid);
    }
    size_t count = 0;
    for (const auto* list : {&attrs.exes, &attrs.additional_exes}) {
        for (const std::string& exe : *list) count += Contains(attrs.exclude_exes, exe) ? 0 : 1;
    }
    subscriber.exes.reserve(count);
    for (auto* list : {&attrs.exes, &attrs.additional_exes}) {
        for (auto& exe : *list) {
            if (!Contains(attrs.exclude_exes, exe)) subscriber.exes.push_back(Take(exe));
        }
    }
}

// The objects on D-Bus entities of the policy record filed under the
// subscriber's name, from every entry of that record. scratch is working
// room kept from one subscriber to the next.
template <class Index, class Policy, class Object>
void TakeObjects(const Index& entities, Policy& policy, std::vector<Object*>& scratch,
                 Subscriber& subscriber) {
    scratch.clear();
    for (auto& entry : policy.policies) {
        for (auto& object : entry.objects) {
            if (entities.IsDBusEntity(object.object)) scratch.push_back(&object);
        }
    }
    subscriber.objects.reserve(scratch.size());
    for (Object* object : scratch) {
        SubscriberObject kept;
        kept.object = Take(object->object);
        if (object->operations.empty()) {
            kept.permission = Permission::kUndefined;
        } else {
            kept.operation = Take(object->operations.front());
            kept.permission = PermissionOfWord(kept.operation);
        }
        subscriber.objects.push_back(std::move(kept));
    }
}

// Every subject entity named by a policy entry that has an object on a
// D-Bus entity (of any bus), in name order, with its identity and the
// objects of the policy record filed under its name. Policies are released
// afterwards when the configuration is being taken apart.
template <class Config>
void CollectSubscribers(Config& config, RuleCache& cache) {
    const EntityIndex<std::remove_reference_t<decltype((config.entities))>> entities(
        config.entities);
    using Entry = typename decltype(entities)::Entry;
    using Entity = std::remove_reference_t<decltype((std::declval<Entry&>().second))>;
    struct Candidate {
        const std::string* name;
        Entity* entity;
    };
    size_t entries = 0;
    for (const auto& [key, policy] : config.policies) entries += policy.policies.size();
    std::vector<Candidate> candidates;
    candidates.reserve(entries);
    for (const auto& [key, policy] : config.policies) {
        for (const ACPolicy& entry : policy.policies) {
            Entry* subject = entities.Find(entry.subject);
            if (subject != nullptr && entities.HasDBusObject(entry)) {
                candidates.push_back({&subject->first, &subject->second});
            }
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return *a.name < *b.name; });
    candidates.erase(
        std::unique(candidates.begin(), candidates.end(),
                    [](const Candidate& a, const Candidate& b) { return a.entity == b.entity; }),
        candidates.end());

    using Object = std::remove_reference_t<
        decltype(config.policies.begin()->second.policies.front().objects.front())>;
    std::vector<Object*> scratch;
    cache.subscribers.reserve(candidates.size());
    // Subscribers and policy records both come in name order: one walk
    // finds each subscriber's policy record, and a configuration being
    // taken apart loses each record once it is passed, so that the
    // subscribers are allocated in the room the policies leave.
    auto& policies = config.policies;
    auto policy = policies.begin();
    for (const Candidate& candidate : candidates) {
        Subscriber subscriber;
        subscriber.name = *candidate.name;
        TakeIdentity(*candidate.entity, subscriber);
        while (policy != policies.end() && policy->first < *candidate.name) {
            policy = Leave(policies, policy);
        }
        if (policy != policies.end() && policy->first == *candidate.name) {
            TakeObjects(entities, policy->second, scratch, subscriber);
            policy = Leave(policies, policy);
        }
        cache.subscribers.push_back(std::move(subscriber));
    }
    Release(policies);
}

template <class Attrs>
RuleAttrs TakeRuleAttrs(Attrs& attrs) {
    RuleAttrs kept;
    kept.dbus_msg_type = Take(attrs.dbus_msg_type);
    kept.dbus_destination = Take(attrs.dbus_destination);
    kept.dbus_path = Take(attrs.dbus_path);
    kept.dbus_interface = Take(attrs.dbus_interface);
    kept.dbus_eavesdrop = Take(attrs.dbus_eavesdrop);
    kept.dbus_members = Take(attrs.dbus_members);
    return kept;
}

// One rule per D-Bus entity of the bus, in name order, at most kMaxRules.
// Entities are released afterwards when the configuration is being taken
// apart.
template <class Config>
void SelectRules(Config& config, const std::string& bus_type, RuleCache& cache) {
    auto selected = [&bus_type](const EntityInfoData& entity) {
        return entity.subtype == kEntitySubtypeDBus && entity.attrs.dbus_type == bus_type;
    };
    // One walk finds the rules' entities, so that the rules are allocated
    // once; a second takes what the rules keep from them.
    auto& entities = config.entities;
    std::vector<decltype(entities.begin())> chosen;
    for (auto it = entities.begin(); it != entities.end(); ++it) {
        if (!selected(it->second)) continue;
        if (chosen.size() == kMaxRules) {
            ++cache.refused_entities;
        } else {
            chosen.push_back(it);
        }
    }
    cache.rules.reserve(chosen.size());
    for (auto it : chosen) {
        auto& entity = it->second;
        Rule rule;
        rule.name = Take(entity.name);
        rule.attrs = TakeRuleAttrs(entity.attrs);
        if (auto read = config.read_members.find(rule.name); read != config.read_members.end()) {
            rule.read_members = Take(read->second);
        }
        cache.rules.push_back(std::move(rule));
    }
    chosen = {};
    Release(entities);
    Release(config.read_members);
    if (cache.refused_entities > 0) {
        LogMessage(LOG_ERR,
                   "ZelkAcDbusInitCache %zu D-Bus %s of bus %s left out: at most %zu rules!",
                   cache.refused_entities, cache.refused_entities == 1 ? "entity" : "entities",
                   bus_type.c_str(), kMaxRules);
    }
    // A rule announces its members by a 16-bit count; one with more names
    // than that can express would have members go unguarded, so it is
    // exported without member names and guards every member instead.
    for (Rule& rule : cache.rules) {
        if (rule.attrs.dbus_members.size() > kMaxRuleMembers) {
            LogMessage(LOG_ERR,
                       "ZelkAcDbusInitCache %s has %zu members, more than %zu: its rule covers "
                       "every member!",
                       rule.name.c_str(), rule.attrs.dbus_members.size(), kMaxRuleMembers);
            rule.attrs.dbus_members = {};
        }
    }
}

// Each rule's mode word, or "blacklist" without a mode record.
template <class Config>
void AssignModes(Config& config, RuleCache& cache) {
    for (Rule& rule : cache.rules) {
        auto it = config.modes.find(rule.name);
        rule.mode = it != config.modes.end() ? Take(it->second.mode) : kModeBlacklist;
        rule.mode_grant = PermissionOfWord(rule.mode);
    }
    Release(config.modes);
}

// The rule whose entity is named name, or -1; rules are sorted by name.
long RuleIndexOf(const RuleCache& cache, const std::string& name) {
    auto it =
        std::lower_bound(cache.rules.begin(), cache.rules.end(), name,
                         [](const Rule& rule, const std::string& key) { return rule.name < key; });
    if (it == cache.rules.end() || it->name != name) return -1;
    return it - cache.rules.begin();
}

// Per rule, the subscribers holding an object on it, in ascending order and
// each once. Subscribers are visited in order, so a repeat can only be the
// list's last one. The holdings are found first, so that each list is
// allocated once.
void BuildSubscriberLists(RuleCache& cache) {
    struct Holding {
        uint32_t rule;
        uint32_t subscriber;
    };
    std::vector<Holding> holdings;
    std::vector<uint32_t> counts(cache.rules.size());
    for (uint32_t s = 0; s < cache.subscribers.size(); ++s) {
        for (const SubscriberObject& object : cache.subscribers[s].objects) {
            const long rule = RuleIndexOf(cache, object.object);
            if (rule < 0) continue;
            const auto r = static_cast<uint32_t>(rule);
            if (!holdings.empty() && holdings.back().rule == r && holdings.back().subscriber == s) {
                continue;
            }
            holdings.push_back({r, s});
            ++counts[r];
        }
    }
    for (size_t rule = 0; rule < cache.rules.size(); ++rule) {
        cache.rules[rule].subscribers.reserve(counts[rule]);
    }
    for (const Holding& holding : holdings) {
        std::vector<uint32_t>& list = cache.rules[holding.rule].subscribers;
        if (list.empty() || list.back() != holding.subscriber) list.push_back(holding.subscriber);
    }
}

// Compiles each pattern value of the rules' name fields once per build (and
// hands its converter messages to sink once, in the order the values first
// appear); exact values get no matcher. Distinct values compile on a few
// threads at once.
void CompilePatterns(RuleCache& cache, const PatternMessageSink& sink) {
    std::map<std::string, uint32_t> indices;
    std::vector<const std::string*> values;
    auto index_of = [&](const std::string& value) -> uint32_t {
        if (!is_zelkregex(value)) return kNoPattern;
        auto it = indices.try_emplace(value, static_cast<uint32_t>(values.size())).first;
        if (it->second == values.size()) values.push_back(&it->first);
        return it->second;
    };
    for (Rule& rule : cache.rules) {
        rule.patterns.path = index_of(rule.attrs.dbus_path);
        rule.patterns.interface = index_of(rule.attrs.dbus_interface);
        rule.patterns.destination = index_of(rule.attrs.dbus_destination);
    }
    std::vector<std::optional<CompiledPattern>> compiled(values.size());
    std::vector<std::exception_ptr> errors(values.size());
    ParallelFor(values.size(), WorkThreadsFor(values.size()), [&](size_t i) {
        try {
            compiled[i] = CompiledPattern::Compile(*values[i]);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    cache.patterns.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (errors[i]) std::rethrow_exception(errors[i]);
        cache.patterns.push_back(std::move(*compiled[i]));
        if (sink) {
            for (const std::string& message : cache.patterns.back().messages()) sink(message);
        }
    }
}

// What a judgement reads besides the attributes: whether a rule's message
// type admits method calls, its members in name order when it has many, and
// the index by destination.
void PrepareSelection(RuleCache& cache) {
    for (Rule& rule : cache.rules) {
        const std::string& type = rule.attrs.dbus_msg_type;
        rule.selects_method_calls = type.empty() || type == kDbusMsgTypeMethodCall;
        std::vector<std::string>& read = rule.read_members;
        std::sort(read.begin(), read.end());
        read.erase(std::unique(read.begin(), read.end()), read.end());
        const std::vector<std::string>& members = rule.attrs.dbus_members;
        if (members.size() <= kMembersSearchedInOrder) continue;
        rule.members_by_name.resize(members.size());
        for (uint32_t i = 0; i < members.size(); ++i) rule.members_by_name[i] = i;
        std::sort(rule.members_by_name.begin(), rule.members_by_name.end(),
                  [&members](uint32_t a, uint32_t b) { return members[a] < members[b]; });
    }
    cache.destinations = DestinationIndex(cache.rules);
}

// A build that takes its configuration apart gives back the pages of the
// records it has freed before allocating the cache's larger blocks, so that
// those blocks do not come on top of memory that is free but resident; a
// build from a lent configuration frees nothing to give back.
template <class Config>
void ReturnFreedPages() {
    if constexpr (!std::is_const_v<Config>) malloc_trim(0);
}

template <class Config>
RuleCache Build(Config& config, const std::string& bus_type, const PatternMessageSink& sink) {
    static_assert(std::is_same_v<std::remove_const_t<Config>, MergedConfig>);
    RuleCache cache;
    ReturnFreedPages<Config>();  // what the merge freed
    // Subscribers first: finding them looks entities up by name, and rule
    // selection may release the entities; the policies are then gone
    // before the rules are allocated.
    CollectSubscribers(config, cache);
    ReturnFreedPages<Config>();  // the policies
    SelectRules(config, bus_type, cache);
    AssignModes(config, cache);
    BuildSubscriberLists(cache);
    if constexpr (!std::is_const_v<Config>) {
        // The configuration is all freed by now. What the rules keep moves
        // out of the pages the records lay in (rule_cache_compaction.h),
        // and the patterns are compiled afterwards, into the room left.
        ReturnFreedPages<Config>();  // the entities, before the stash is mapped
        RuleCacheStash stash(cache);
        // Merged free space, so that the values are carved out of it one
        // after another rather than dropped into the holes of every page.
        ReturnFreedPages<Config>();
        stash.Restore(cache);
    }
    CompilePatterns(cache, sink);
    PrepareSelection(cache);
    return cache;
}

const PatternMessageSink& StandardOutput() {
    static const PatternMessageSink print = PrintPatternMessage;
    return print;
}

}  // namespace

bool Rule::CoversMember(const char* member) const {
    const std::vector<std::string>& members = attrs.dbus_members;
    if (members.empty()) return true;
    if (member == nullptr) return false;
    const std::string_view wanted(member);
    if (members_by_name.empty()) {
        return std::find(members.begin(), members.end(), wanted) != members.end();
    }
    auto it = std::lower_bound(
        members_by_name.begin(), members_by_name.end(), wanted,
        [&members](uint32_t index, std::string_view key) { return members[index] < key; });
    return it != members_by_name.end() && members[*it] == wanted;
}

bool Rule::ReadsOnly(const char* member) const {
    if (member == nullptr || read_members.empty()) return false;
    const std::string_view wanted(member);
    auto it = std::lower_bound(read_members.begin(), read_members.end(), wanted);
    return it != read_members.end() && *it == wanted;
}

const Subscriber* RuleCache::FindSubscriber(const std::string& name) const {
    auto it = std::lower_bound(
        subscribers.begin(), subscribers.end(), name,
        [](const Subscriber& subscriber, const std::string& key) { return subscriber.name < key; });
    return it != subscribers.end() && it->name == name ? &*it : nullptr;
}

RuleMatchers RuleCache::MatchersOf(size_t i) const {
    const Rule& rule = rules[i];
    auto matcher = [this](uint32_t index, const std::string& value) {
        return index == kNoPattern ? CompiledPattern::Compile(value) : patterns[index];
    };
    return {matcher(rule.patterns.path, rule.attrs.dbus_path),
            matcher(rule.patterns.interface, rule.attrs.dbus_interface),
            matcher(rule.patterns.destination, rule.attrs.dbus_destination)};
}

std::vector<std::string> RuleCache::SubscriberNamesOf(size_t i) const {
    std::vector<std::string> names;
    names.reserve(rules[i].subscribers.size());
    for (uint32_t s : rules[i].subscribers) names.push_back(subscribers[s].name);
    return names;
}

RuleCache BuildRuleCache(const MergedConfig& config, const std::string& bus_type,
                         const PatternMessageSink& sink) {
    return Build(config, bus_type, sink);
}

RuleCache BuildRuleCache(const MergedConfig& config, const std::string& bus_type) {
    return Build(config, bus_type, StandardOutput());
}

RuleCache BuildRuleCache(MergedConfig&& config, const std::string& bus_type,
                         const PatternMessageSink& sink) {
    MergedConfig taken = std::move(config);
    return Build(taken, bus_type, sink);
}

RuleCache BuildRuleCache(const ConfigRoots& roots, const std::string& bus_type,
                         const PatternMessageSink& sink) {
    ConfigLevels levels = LoadConfigLevels(roots);
    std::vector<RefusedFile> refused = std::move(levels.refused);
    RuleCache cache = BuildRuleCache(MergeConfigLevels(std::move(levels), roots), bus_type, sink);
    // Kept as hosts show them: a host puts the paths into D-Bus strings,
    // which must be UTF-8, and the reasons into its log.
    for (RefusedFile& file : refused) {
        file.path = Printable(file.path);
        file.reason = Printable(file.reason);
    }
    cache.refused_files = std::move(refused);
    return cache;
}

RuleCache BuildRuleCache(const ConfigRoots& roots, const std::string& bus_type) {
    return BuildRuleCache(roots, bus_type, StandardOutput());
}

const RuleCache& ActiveRuleCache() { return g_active_cache; }

bool ReplaceActiveRuleCache(const std::function<RuleCache()>& build) noexcept {
    bool installed = false;
    try {
        RuleCache cache = build();
        InstallRuleCache(std::move(cache));
        installed = true;
    } catch (...) {
    }
    // The build's documents, level maps and the previous cache are gone by
    // now; give their memory back to the system rather than leave it
    // resident in the host process until the next build.
    malloc_trim(0);
    return installed;
}

bool InitRuleCache(const ConfigRoots& roots, const std::string& bus_type,
                   const PatternMessageSink& sink) noexcept {
    return ReplaceActiveRuleCache([&] { return BuildRuleCache(roots, bus_type, sink); });
}

bool InitRuleCache(const ConfigRoots& roots, const std::string& bus_type) noexcept {
    return InitRuleCache(roots, bus_type, StandardOutput());
}

void InstallRuleCache(RuleCache&& cache) noexcept {
    RuleCache previous = std::move(g_active_cache);
    g_active_cache = std::move(cache);
}

}  // namespace zelk
