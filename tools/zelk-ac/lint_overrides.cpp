// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lint_overrides.h"

#include <fstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config_merge.h"
#include "output.h"

namespace zelk::tool {
namespace {

// The members of a file as written, before defaults fill in what it leaves
// out; null when it cannot be read again.
nlohmann::json WrittenMembers(const std::string& path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
}

// Compares, one level into nested objects ("attrs.dbus_eavesdrop"), what an
// override reads as (read) with what came before it (before); a member with
// a non-empty default that the file leaves out and that changes is a reset.
void CompareMembers(const nlohmann::json& defaults, const nlohmann::json& before,
                    const nlohmann::json& read, const nlohmann::json& written,
                    const std::string& prefix,
                    std::vector<std::pair<std::string, std::string>>& ret_fields) {
    for (const auto& item : defaults.items()) {
        const std::string& key = item.key();
        if (key == "version") continue;  // carried, never interpreted
        const nlohmann::json* said =
            written.is_object() && written.contains(key) ? &written.at(key) : nullptr;
        if (item.value().is_object()) {
            static const nlohmann::json kNothing = nlohmann::json::object();
            CompareMembers(item.value(), before.at(key), read.at(key), said ? *said : kNothing,
                           prefix + key + ".", ret_fields);
            continue;
        }
        if (said != nullptr || !item.value().is_string()) continue;
        if (item.value().get_ref<const std::string&>().empty()) continue;
        if (read.at(key) == item.value() && before.at(key) != item.value()) {
            ret_fields.emplace_back(prefix + key, item.value().dump());
        }
    }
}

template <class T>
void FindResets(const LevelMap<T>& level_map, const ConfigRoots& roots, LintReport& report) {
    const nlohmann::json defaults = T();
    for (const auto& [key, files] : level_map) {
        std::string last_base;
        for (const auto& file : files) {
            if (roots.IsBase(file.first)) last_base = file.first;
        }
        T merged;
        if (!last_base.empty()) merged = files.at(last_base);
        for (const auto& [path, record] : files) {
            if (roots.IsBase(path)) continue;
            std::vector<std::pair<std::string, std::string>> fields;
            CompareMembers(defaults, nlohmann::json(merged), nlohmann::json(record),
                           WrittenMembers(path), "", fields);
            for (const auto& [field, value] : fields) {
                Finding finding;
                finding.severity = Severity::kWarning;
                finding.file = path;
                finding.level = roots.LevelOf(path);
                finding.kind = "override-reset";
                finding.field = field;
                finding.message = field + ": left out, so it reads as its default " + value +
                                  ", which replaces what the lower levels say for " + Quoted(key) +
                                  "; write the value this level means";
                finding.strict_error = true;
                report.findings.push_back(std::move(finding));
            }
            OverrideRecord(merged, record);
        }
    }
}

}  // namespace

void FindSilentResets(const LoadedConfig& config, LintReport& report) {
    FindResets(config.levels.entities, config.roots, report);
    FindResets(config.levels.modes, config.roots, report);
}

}  // namespace zelk::tool
