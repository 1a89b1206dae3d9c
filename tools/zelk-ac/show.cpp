// SPDX-License-Identifier: LGPL-2.1-or-later
#include "show.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "ac/rule_cache.h"
#include "config_source.h"
#include "exit_status.h"
#include "output.h"
#include "provenance.h"

namespace zelk::tool {
namespace {

// One source as its file and level name; the shared piece of every provenance JSON.
nlohmann::json SourceJson(const RecordSource& source) {
    return {{"file", source.file}, {"level", LevelName(source.level)}};
}

// Does nothing for entity and mode records. Overload resolution picks the non-template PolicyData
// version for policy records, which adds per-entry origins.
template <class T>
void AddEntries(const T&, const Provenance<T>&, nlohmann::json&) {}

void AddEntries(const PolicyData& record, const Provenance<PolicyData>& trace,
                nlohmann::json& result) {
    nlohmann::json entries = nlohmann::json::array();
    // Both loops stop at the shorter of the trace and the record, so a size mismatch drops the
    // extra items instead of reading past either one.
    for (size_t i = 0; i < trace.entries.size() && i < record.policies.size(); ++i) {
        const ACPolicy& entry = record.policies[i];
        nlohmann::json objects = nlohmann::json::array();
        for (size_t j = 0; j < trace.entries[i].objects.size() && j < entry.objects.size(); ++j) {
            const ObjectOrigin& origin = trace.entries[i].objects[j];
            nlohmann::json changed_by = nlohmann::json::array();
            // changed_by holds indices into trace.sources.
            for (size_t source : origin.changed_by) {
                changed_by.push_back(SourceJson(trace.sources[source]));
            }
            objects.push_back({{"object", entry.objects[j].object},
                               {"operations", entry.objects[j].operations},
                               {"from", SourceJson(trace.sources[origin.from])},
                               {"changed_by", std::move(changed_by)}});
        }
        entries.push_back({{"subject", entry.subject},
                           {"from", SourceJson(trace.sources[trace.entries[i].from])},
                           {"objects", std::move(objects)}});
    }
    result["entries"] = std::move(entries);
}

// Builds the JSON for one record: key, record, each source with its role and changed fields, then
// policy entries. rule is added only when it is 0 or more; -1 means the key has no rule index.
template <class T>
nlohmann::json ProvenanceJson(const std::string& key, const T& record,
                              const nlohmann::json& record_json, const Provenance<T>& trace,
                              long rule) {
    nlohmann::json sources = nlohmann::json::array();
    for (const RecordSource& source : trace.sources) {
        nlohmann::json item = SourceJson(source);
        item["role"] = source.role;
        item["changed"] = source.changed;
        sources.push_back(std::move(item));
    }
    nlohmann::json result = {
        {"key", key}, {"record", record_json}, {"sources", std::move(sources)}};
    AddEntries(record, trace, result);
    if (rule >= 0) result["rule"] = rule;
    return result;
}

// value without the members that hold an empty string, array or object,
// at every depth: what a file left unset is noise in a listing.
nlohmann::json WithoutEmptyValues(const nlohmann::json& value) {
    if (value.is_array()) {
        nlohmann::json result = nlohmann::json::array();
        for (const auto& element : value) result.push_back(WithoutEmptyValues(element));
        return result;
    }
    if (!value.is_object()) return value;
    nlohmann::json result = nlohmann::json::object();
    // Members are cleaned before they are tested. {"a":"","b":{"c":[]},"d":[""]} becomes
    // {"d":[""]}: b shrinks to {} and is dropped. Array elements are always kept, so d's empty
    // string stays, and 0 and false stay too.
    for (const auto& item : value.items()) {
        nlohmann::json member = WithoutEmptyValues(item.value());
        const bool empty = member.is_string()
                               ? member.get_ref<const std::string&>().empty()
                               : (member.is_array() || member.is_object()) && member.empty();
        if (!empty) result[item.key()] = std::move(member);
    }
    return result;
}

// Numbers sources from 1, matching the "[n]" list that WriteProvenanceText prints.
std::string SourceLabel(const std::vector<RecordSource>& sources, size_t index) {
    return "[" + std::to_string(index + 1) + "] " + LevelName(sources[index].level);
}

template <class T>
void WriteEntries(const T&, const Provenance<T>&, std::ostream&) {}

// Text form of AddEntries, with the same bounds on both loops.
void WriteEntries(const PolicyData& record, const Provenance<PolicyData>& trace,
                  std::ostream& out) {
    for (size_t i = 0; i < trace.entries.size() && i < record.policies.size(); ++i) {
        const ACPolicy& entry = record.policies[i];
        out << "  entry " << i << ": subject \"" << Printable(entry.subject) << "\" from "
            << SourceLabel(trace.sources, trace.entries[i].from) << '\n';
        for (size_t j = 0; j < trace.entries[i].objects.size() && j < entry.objects.size(); ++j) {
            const PolicyObject& object = entry.objects[j];
            const ObjectOrigin& origin = trace.entries[i].objects[j];
            out << "    object \"" << Printable(object.object) << "\" ["
                << Printable(zelk::Join(object.operations, ", ")) << "] from "
                << SourceLabel(trace.sources, origin.from);
            for (size_t source : origin.changed_by) {
                out << ", changed by " << SourceLabel(trace.sources, source);
            }
            out << '\n';
        }
    }
}

// Prints a header, then the numbered sources, then the policy entries, then the record's JSON
// without its empty values, indented by two spaces.
template <class T>
void WriteProvenanceText(const char* type, const std::string& key, const T& record,
                         const nlohmann::json& record_json, const Provenance<T>& trace, long rule,
                         std::ostream& out) {
    out << type << ' ' << Printable(key);
    if (rule >= 0) out << " (rule " << rule << ')';
    out << '\n';
    for (size_t i = 0; i < trace.sources.size(); ++i) {
        const RecordSource& source = trace.sources[i];
        out << "  [" << i + 1 << "] " << LevelName(source.level) << ' ' << source.role << ' '
            << Printable(source.file);
        // Only the "ignored" and "override" roles get a note; other roles print bare.
        if (source.role == "ignored") {
            out << " (another base file with this key sorts after it)";
        } else if (source.role == "override") {
            out << (source.changed.empty() ? " (changes nothing)"
                                           : " (changes " + zelk::Join(source.changed, ", ") + ")");
        }
        out << '\n';
    }
    WriteEntries(record, trace, out);
    out << IndentedJson(WithoutEmptyValues(record_json), "  ") << '\n';
}

// An entity's attrs.dbus_read_members, which the record has no room for
// (config/read_members.h): the merged list in the record's JSON, and each
// override that changed it among that file's changes. Other records have
// nothing beside them.
template <class T>
void AddReadMembers(const std::string&, const LoadedConfig&, Provenance<T>&, nlohmann::json&) {}

// Returns with record_json and trace unchanged when no file holds a read-members list for key.
void AddReadMembers(const std::string& key, const LoadedConfig& config,
                    Provenance<EntityInfoData>& trace, nlohmann::json& record_json) {
    const auto files = config.levels.read_members.find(key);
    if (files == config.levels.read_members.end()) return;
    const auto merged = config.merged.read_members.find(key);
    if (merged != config.merged.read_members.end()) {
        // The merged list is placed under attrs by hand, because the record itself has no field
        // for it.
        record_json["attrs"][kReadMembersKey] = merged->second;
    }
    const std::string field = std::string("attrs.") + kReadMembersKey;
    // Starting empty means a first file with an empty list does not count as a change.
    ReadMembers current;  // no list and an empty one decide alike
    for (RecordSource& source : trace.sources) {
        if (source.role == "ignored") continue;
        const auto list = files->second.find(source.file);
        // A file counts as changing the field only when its list differs from the last list seen
        // in source order. With lists A, A and B, only the first and third files are marked.
        if (list == files->second.end() || list->second == current) continue;
        current = list->second;
        std::vector<std::string>& changed = source.changed;
        // Inserting at lower_bound keeps changed in order, provided it was already sorted.
        changed.insert(std::lower_bound(changed.begin(), changed.end(), field), field);
    }
}

// What --bus keeps: the records that take part in the bus's rules, and the
// rule index of each rule entity.
struct BusSelection {
    // Maps a rule entity's name to its rule index; only ShowType for entities receives it.
    std::map<std::string, long> rules;
    std::set<std::string> entities;  // rule entities and their subscribers
    std::set<std::string> modes;     // modes of rules
    std::set<std::string> policies;  // policy records that give subscribers objects
};

// Keeps everything that takes part in the bus's rules. Mode records are looked up under the rule
// entity's name, and policy records under each subscriber's name.
BusSelection SelectForBus(const RuleCache& cache) {
    BusSelection selection;
    for (size_t rule = 0; rule < cache.rule_count(); ++rule) {
        const std::string& name = cache.rules[rule].name;
        selection.rules[name] = static_cast<long>(rule);
        selection.entities.insert(name);
        selection.modes.insert(name);  // its mode record, where it has one
        for (const std::string& subscriber : cache.SubscriberNamesOf(rule)) {
            selection.entities.insert(subscriber);
            selection.policies.insert(subscriber);
        }
    }
    return selection;
}

// Writes the records of one type; counts them in shown. keep, when not
// null, holds the keys to show; rules gives rule indices.
template <class T>
void ShowType(const char* type, const LevelMap<T>& levels, const MergedMap<T>& merged,
              const LoadedConfig& config, const ShowOptions& options,
              const std::set<std::string>* keep, const std::map<std::string, long>* rules,
              nlohmann::json& json_out, std::ostream& out, size_t& shown) {
    // Walks the merged records in their map's key order. shown is shared across types, so the
    // blank line between records also separates types.
    for (const auto& [key, record] : merged) {
        if (!options.name.empty() && key != options.name) continue;
        if (keep != nullptr && keep->count(key) == 0) continue;
        long rule = -1;
        if (rules != nullptr) {
            const auto found = rules->find(key);
            if (found != rules->end()) rule = found->second;
        }
        const auto files = levels.find(key);
        // A merged record with no per-level files has no provenance to show; it is skipped and not
        // counted.
        if (files == levels.end()) continue;
        Provenance<T> trace = TraceRecord(files->second, config.roots);
        // The record goes through its nlohmann conversion before read members are added.
        nlohmann::json record_json = record;
        AddReadMembers(key, config, trace, record_json);
        if (options.json) {
            json_out.push_back(ProvenanceJson(key, record, record_json, trace, rule));
        } else {
            if (shown > 0) out << '\n';
            WriteProvenanceText(type, key, record, record_json, trace, rule, out);
        }
        ++shown;
    }
}

}  // namespace

// Shows entities, then modes, then policies. Fails when the configuration does not load, or when a
// name was given and no record matched it after the bus and type filters.
int RunShow(const ShowOptions& options, std::ostream& out, std::ostream& err) {
    LoadedConfig config;
    if (!LoadCommandConfig("show", options.root_dir, err, config)) return kExitFailure;
    BusSelection selection;
    const bool by_bus = !options.bus.empty();
    // Only a given bus builds the rules. Without one, every filter pointer stays null and every
    // record is shown.
    if (by_bus) selection = SelectForBus(BuildRules(config, options.bus));
    ReportLibraryLog(config.log, err);

    nlohmann::json json = {{"entities", nlohmann::json::array()},
                           {"modes", nlohmann::json::array()},
                           {"policies", nlohmann::json::array()}};
    const bool all = options.type.empty();
    size_t shown = 0;
    if (all || options.type == "entity") {
        ShowType("entity", config.levels.entities, config.merged.entities, config, options,
                 by_bus ? &selection.entities : nullptr, by_bus ? &selection.rules : nullptr,
                 json["entities"], out, shown);
    }
    if (all || options.type == "mode") {
        ShowType("mode", config.levels.modes, config.merged.modes, config, options,
                 by_bus ? &selection.modes : nullptr, nullptr, json["modes"], out, shown);
    }
    if (all || options.type == "policy") {
        ShowType("policy", config.levels.policies, config.merged.policies, config, options,
                 by_bus ? &selection.policies : nullptr, nullptr, json["policies"], out, shown);
    }
    // The JSON line is written even when nothing matched, so a failed name lookup still prints
    // empty arrays before the error.
    if (options.json) WriteJsonLine(out, json);
    if (shown == 0 && !options.name.empty()) {
        err << "zelk-ac show: no " << (all ? std::string("record") : options.type) << " named \""
            << Printable(options.name) << "\"\n";
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace zelk::tool
