#include "ac/rule_cache.h"

#include <malloc.h>
#include <syslog.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "common/log.h"
#include "common/visibility.h"
#include "common/zelkregex.h"
#include "zelk_ac_constants.h"

namespace zelk {
namespace {

ZELK_INTERNAL RuleCache g_active_cache;

// Installing a built cache must not fail half-way.
static_assert(std::is_nothrow_move_constructible_v<RuleCache> &&
                  std::is_nothrow_move_assignable_v<RuleCache>,
              "a cache moves without throwing");

bool IsDBusEntity(const MergedMap<EntityInfoData>& entities, const std::string& name) {
    auto it = entities.find(name);
    return it != entities.end() && it->second.subtype == kEntitySubtypeDBus;
}

// One rule per D-Bus entity of the bus, in name order, at most kMaxRules.
void SelectRules(const MergedConfig& config, const std::string& bus_type, RuleCache& cache) {
    for (const auto& [name, entity] : config.entities) {
        if (entity.subtype != kEntitySubtypeDBus || entity.attrs.dbus_type != bus_type) continue;
        if (cache.entities.size() == kMaxRules) {
            ++cache.refused_entities;
            continue;
        }
        cache.entities.push_back(entity);
    }
    if (cache.refused_entities > 0) {
        LogMessage(LOG_ERR,
                   "ZelkAcDbusInitCache %zu D-Bus entities of bus %s left out: at most %zu rules!",
                   cache.refused_entities, bus_type.c_str(), kMaxRules);
    }
    // A rule announces its members by a 16-bit count; one with more names
    // than that can express would have members go unguarded, so it is
    // exported without member names and guards every member instead.
    for (EntityInfoData& entity : cache.entities) {
        if (entity.attrs.dbus_members.size() > kMaxRuleMembers) {
            LogMessage(LOG_ERR,
                       "ZelkAcDbusInitCache %s has %zu members, more than %zu: its rule covers "
                       "every member!",
                       entity.name.c_str(), entity.attrs.dbus_members.size(), kMaxRuleMembers);
            entity.attrs.dbus_members.clear();
        }
    }
}

// Each rule's mode record, or a blacklist mode named after the entity.
void AssignModes(const MergedConfig& config, RuleCache& cache) {
    cache.modes.reserve(cache.entities.size());
    for (const EntityInfoData& entity : cache.entities) {
        auto it = config.modes.find(entity.name);
        if (it != config.modes.end()) {
            cache.modes.push_back(it->second);
        } else {
            ModeData mode;
            mode.object = entity.name;
            mode.mode = kModeBlacklist;
            mode.version = "1.0";
            cache.modes.push_back(std::move(mode));
        }
    }
}

// Every subject entity named by a policy entry that has an object on a
// D-Bus entity (of any bus).
void CollectSubscribers(const MergedConfig& config, RuleCache& cache) {
    for (const auto& [key, policy] : config.policies) {
        for (const ACPolicy& entry : policy.policies) {
            auto subject = config.entities.find(entry.subject);
            if (subject == config.entities.end()) continue;
            bool names_dbus_entity =
                std::any_of(entry.objects.begin(), entry.objects.end(),
                            [&](const PolicyObject& object) {
                                return IsDBusEntity(config.entities, object.object);
                            });
            if (names_dbus_entity) cache.subscribers[entry.subject] = subject->second;
        }
    }
}

// For each subscriber, the objects on D-Bus entities of the merged policy
// record filed under its name, from every entry of that record.
void CollectSubscriberPolicies(const MergedConfig& config, RuleCache& cache) {
    for (const auto& [name, entity] : cache.subscribers) {
        auto policy = config.policies.find(name);
        if (policy == config.policies.end()) continue;
        ACPolicy collected;
        collected.subject = name;
        for (const ACPolicy& entry : policy->second.policies) {
            for (const PolicyObject& object : entry.objects) {
                if (IsDBusEntity(config.entities, object.object)) {
                    collected.objects.push_back(object);
                }
            }
        }
        if (!collected.objects.empty()) cache.subscriber_policies[name] = std::move(collected);
    }
}

// The rule whose entity is named name, or -1; rules are sorted by name.
long RuleIndexOf(const RuleCache& cache, const std::string& name) {
    auto it = std::lower_bound(
        cache.entities.begin(), cache.entities.end(), name,
        [](const EntityInfoData& entity, const std::string& key) { return entity.name < key; });
    if (it == cache.entities.end() || it->name != name) return -1;
    return it - cache.entities.begin();
}

// Per rule, the subscribers holding an object on it, in ascending order and
// each once. Subscribers are visited in key order, so a repeat can only be
// the list's last name.
void BuildSubscriberLists(RuleCache& cache) {
    cache.subscriber_lists.assign(cache.entities.size(), {});
    for (const auto& [name, policy] : cache.subscriber_policies) {
        for (const PolicyObject& object : policy.objects) {
            long rule = RuleIndexOf(cache, object.object);
            if (rule < 0) continue;
            std::vector<std::string>& list = cache.subscriber_lists[static_cast<size_t>(rule)];
            if (list.empty() || list.back() != name) list.push_back(name);
        }
    }
}

// Compiles each rule's name fields once; a value used by several rules is
// compiled (and its converter messages printed) once per build.
void CompileMatchers(RuleCache& cache) {
    std::map<std::string, CompiledPattern> compiled;
    auto compile = [&compiled](const std::string& value) {
        auto it = compiled.find(value);
        if (it == compiled.end()) {
            it = compiled.emplace(value, CompiledPattern::Compile(value)).first;
            for (const std::string& message : it->second.messages()) PrintPatternMessage(message);
        }
        return it->second;
    };
    cache.matchers.reserve(cache.entities.size());
    for (const EntityInfoData& entity : cache.entities) {
        cache.matchers.push_back({compile(entity.attrs.dbus_path),
                                  compile(entity.attrs.dbus_interface),
                                  compile(entity.attrs.dbus_destination)});
    }
}

}  // namespace

RuleCache BuildRuleCache(const MergedConfig& config, const std::string& bus_type) {
    RuleCache cache;
    SelectRules(config, bus_type, cache);
    AssignModes(config, cache);
    CollectSubscribers(config, cache);
    CollectSubscriberPolicies(config, cache);
    BuildSubscriberLists(cache);
    CompileMatchers(cache);
    return cache;
}

RuleCache BuildRuleCache(const ConfigRoots& roots, const std::string& bus_type) {
    MergedConfig config;
    {
        ConfigLevels levels = LoadConfigLevels(roots);
        config = MergeConfigLevels(levels, roots);
    }
    return BuildRuleCache(config, bus_type);
}

const RuleCache& ActiveRuleCache() {
    return g_active_cache;
}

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

bool InitRuleCache(const ConfigRoots& roots, const std::string& bus_type) noexcept {
    return ReplaceActiveRuleCache([&] { return BuildRuleCache(roots, bus_type); });
}

void InstallRuleCache(RuleCache&& cache) noexcept {
    RuleCache previous = std::move(g_active_cache);
    g_active_cache = std::move(cache);
}

}  // namespace zelk
