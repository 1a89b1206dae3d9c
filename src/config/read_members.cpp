// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/read_members.h"

#include <nlohmann/json.hpp>

#include "config/config_roots.h"

namespace zelk {

bool MayHoldReadMembers(const std::string& text) {
    return text.find(kReadMembersKey) != std::string::npos || text.find("\\u") != std::string::npos;
}

ReadMembersRead ReadMembersFromDocument(const nlohmann::json& document) {
    ReadMembersRead read;
    // A non-object document, missing or non-object attrs, or a missing key all give no list and no
    // wrong_type.
    if (!document.is_object()) return read;
    auto attrs = document.find("attrs");
    if (attrs == document.end() || !attrs->is_object()) return read;
    auto list = attrs->find(kReadMembersKey);
    if (list == attrs->end()) return read;
    if (!list->is_array()) {
        read.wrong_type = true;
        return read;
    }
    // The list is filled locally and stored only once every element is a string, so a mixed array
    // gives no list, only wrong_type.
    ReadMembers members;
    members.reserve(list->size());
    for (const nlohmann::json& member : *list) {
        if (!member.is_string()) {
            read.wrong_type = true;
            return read;
        }
        members.push_back(member.get<std::string>());
    }
    read.members = std::move(members);
    return read;
}

void MergeReadMembers(const LevelMap<EntityInfoData>& entities, const LevelMap<ReadMembers>& lists,
                      const std::string& usr_share, MergedMap<ReadMembers>& merged) {
    // A list counts only for a key that also has entity files.
    for (const auto& [key, paths] : lists) {
        auto files = entities.find(key);
        if (files == entities.end()) continue;
        std::optional<ReadMembers> working;
        std::string last_base;
        // Files come in path order, so the greatest base path wins; lists of earlier base files
        // are ignored.
        for (const auto& file : files->second) {
            if (IsBasePath(file.first, usr_share)) last_base = file.first;
        }
        if (auto base = paths.find(last_base); !last_base.empty() && base != paths.end()) {
            working = base->second;
        }
        for (const auto& [path, list] : paths) {
            // Non-base lists replace in path order, the last one winning; an empty list replaces
            // too.
            if (!IsBasePath(path, usr_share)) working = list;
        }
        if (working) merged[key] = std::move(*working);
    }
}

}  // namespace zelk
