// SPDX-License-Identifier: LGPL-2.1-or-later
#include "provenance.h"

#include <nlohmann/json.hpp>

#include "config/config_merge.h"
#include "config/record_members.h"

namespace zelk::tool {
namespace {

// Adds to ret_fields the keys whose values differ between two JSON objects,
// one level into nested objects ("attrs.dbus_path").
void ChangedFields(const nlohmann::json& before, const nlohmann::json& after,
                   const std::string& prefix, std::vector<std::string>& ret_fields) {
    for (const auto& item : after.items()) {
        const auto old = before.find(item.key());
        if (old != before.end() && old->is_object() && item.value().is_object()) {
            ChangedFields(*old, item.value(), prefix + item.key() + ".", ret_fields);
        } else if (old == before.end() || *old != item.value()) {
            ret_fields.push_back(prefix + item.key());
        }
    }
}

template <class T>
std::vector<std::string> Changes(const T& before, const T& after) {
    std::vector<std::string> fields;
    ChangedFields(nlohmann::json(before), nlohmann::json(after), "", fields);
    return fields;
}

std::string ObjectField(size_t entry, size_t object, const char* member) {
    return "policies[" + std::to_string(entry) + "].objects[" + std::to_string(object) + "]" +
           member;
}

// Policy entries only ever get appended or changed in place by the merge,
// so positions in the earlier state name the same entries and objects in
// the later one. Names are built only for what changed.
std::vector<std::string> Changes(const PolicyData& before, const PolicyData& after) {
    std::vector<std::string> fields;
    if (before.version != after.version) fields.push_back("version");
    for (size_t i = 0; i < after.policies.size(); ++i) {
        if (i >= before.policies.size()) {
            fields.push_back("policies[" + std::to_string(i) + "]");
            continue;
        }
        const auto& old_objects = before.policies[i].objects;
        const auto& new_objects = after.policies[i].objects;
        for (size_t j = 0; j < new_objects.size(); ++j) {
            if (j >= old_objects.size()) {
                fields.push_back(ObjectField(i, j, ""));
                continue;
            }
            const PolicyObject& was = old_objects[j];
            const PolicyObject& is = new_objects[j];
            zelk::ForEachMember<PolicyObject>([&](const auto& row) {
                if (was.*row.field != is.*row.field) {
                    fields.push_back(ObjectField(i, j, (std::string(".") + row.key).c_str()));
                }
            });
        }
    }
    return fields;
}

template <class T>
void TrackEntries(const T&, const T&, size_t, std::vector<EntryOrigin>&) {}

void TrackEntries(const PolicyData& before, const PolicyData& after, size_t source,
                  std::vector<EntryOrigin>& entries) {
    for (size_t i = 0; i < after.policies.size(); ++i) {
        const auto& new_objects = after.policies[i].objects;
        if (i >= entries.size()) entries.push_back({source, {}});
        EntryOrigin& entry = entries[i];
        const auto* old_objects =
            i < before.policies.size() ? &before.policies[i].objects : nullptr;
        for (size_t j = 0; j < new_objects.size(); ++j) {
            if (j >= entry.objects.size()) {
                entry.objects.push_back({source, {}});
            } else if (old_objects != nullptr && j < old_objects->size() &&
                       (*old_objects)[j] != new_objects[j]) {
                entry.objects[j].changed_by.push_back(source);
            }
        }
    }
}

}  // namespace

template <class T>
Provenance<T> TraceRecord(const std::map<std::string, T>& files, const ConfigRoots& roots) {
    Provenance<T> result;
    // The merge's own test for a base file.
    auto is_base = [&](const std::string& path) { return roots.IsBase(path); };
    std::vector<std::string> applied;
    std::string last_base;
    for (const auto& file : files) {
        if (is_base(file.first)) last_base = file.first;
    }
    for (const auto& file : files) {
        if (is_base(file.first) && file.first != last_base) {
            result.sources.push_back({file.first, roots.LevelOf(file.first), "ignored", {}});
        }
    }
    if (!last_base.empty()) applied.push_back(last_base);
    for (const auto& file : files) {
        if (!is_base(file.first)) applied.push_back(file.first);
    }

    // The merge's own steps, one file at a time: the base taken whole, then
    // each override applied over what came before, in path order. The state
    // before a step is kept by taking each step a second time, one file
    // behind, rather than by copying a record that grows with the files.
    T before;
    T after;
    auto step = [&](T& state, const std::string& path) {
        if (is_base(path)) {
            state = files.at(path);
        } else {
            OverrideRecord(state, files.at(path));
        }
    };
    for (size_t i = 0; i < applied.size(); ++i) {
        const std::string& path = applied[i];
        if (i > 0) step(before, applied[i - 1]);
        step(after, path);
        TrackEntries(before, after, result.sources.size(), result.entries);
        result.sources.push_back({path, roots.LevelOf(path), is_base(path) ? "base" : "override",
                                  Changes(before, after)});
    }
    result.merged = std::move(after);
    return result;
}

template Provenance<EntityInfoData> TraceRecord(const std::map<std::string, EntityInfoData>&,
                                                const ConfigRoots&);
template Provenance<ModeData> TraceRecord(const std::map<std::string, ModeData>&,
                                          const ConfigRoots&);
template Provenance<PolicyData> TraceRecord(const std::map<std::string, PolicyData>&,
                                            const ConfigRoots&);

}  // namespace zelk::tool
