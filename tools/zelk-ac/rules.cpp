// SPDX-License-Identifier: LGPL-2.1-or-later
#include "rules.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "ac/match_rule.h"
#include "ac/rule_cache.h"
#include "config_source.h"
#include "exit_status.h"
#include "output.h"

namespace zelk::tool {
namespace {

// The texts the broker gets for rule, asked for as it asks: member 0 once
// for a rule without members, else every member.
std::vector<std::string> RuleTexts(const RuleCache& cache, uint16_t rule) {
    // The number of members comes from the rule's attrs.dbus_members; rule must be a valid index
    // into cache.rules.
    const size_t members = cache.rules[rule].attrs.dbus_members.size();
    std::vector<std::string> texts;
    // The loop runs at least once. Three members ask for members 0, 1 and 2; no members asks for
    // member 0 alone.
    for (size_t member = 0; member < (members == 0 ? 1 : members); ++member) {
        std::string text;
        // A member whose text BuildMatchRuleText does not build is left out. texts can therefore
        // be shorter than the member count, or empty.
        if (BuildMatchRuleText(cache, rule, static_cast<uint16_t>(member), text)) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

// The rule's name fields that are patterns, checked per call instead of
// by the bus.
nlohmann::json Patterns(const RuleMatchers& matchers) {
    // Only fields whose pattern kind is not kExact are listed, so an all-exact rule gives an empty
    // object.
    nlohmann::json patterns = nlohmann::json::object();
    const std::pair<const char*, const CompiledPattern*> fields[] = {
        {"destination", &matchers.destination},
        {"path", &matchers.path},
        {"interface", &matchers.interface},
    };
    for (const auto& [name, pattern] : fields) {
        if (pattern->kind() == CompiledPattern::Kind::kExact) continue;
        // WriteRuleText treats every kind other than "pattern" as restricting nothing.
        patterns[name] = {{"value", pattern->value()},
                          {"kind", CompiledPattern::KindName(pattern->kind())}};
    }
    return patterns;
}

// Builds one rule's record. Both the JSON output and WriteRuleText read it, so the keys here must
// match the ones WriteRuleText reads.
nlohmann::json RuleJson(const RuleCache& cache, uint16_t rule) {
    return {{"index", rule},
            {"entity", cache.rules[rule].name},
            {"mode", cache.rules[rule].mode},
            {"texts", RuleTexts(cache, rule)},
            {"patterns", Patterns(cache.MatchersOf(rule))},
            {"subscribers", cache.SubscriberNamesOf(rule)}};
}

void WriteRuleText(const nlohmann::json& rule, std::ostream& out) {
    out << "rule " << rule["index"].get<int>() << ' '
        << Printable(rule["entity"].get<std::string>()) << " (mode "
        << Printable(rule["mode"].get<std::string>()) << ")\n";
    for (const auto& text : rule["texts"])
        out << "  " << Printable(text.get<std::string>()) << '\n';
    // An empty texts array means no member produced a match-rule text.
    if (rule["texts"].empty()) {
        out << "  (no match-rule text: the broker installs nothing for this rule)\n";
    }
    for (const auto& item : rule["patterns"].items()) {
        const std::string kind = item.value()["kind"];
        out << "  checked per call: " << item.key() << " \""
            << Printable(item.value()["value"].get<std::string>()) << '"';
        if (kind != "pattern") out << " (" << kind << ": restricts nothing)";
        out << '\n';
    }
    std::vector<std::string> names;
    for (const auto& name : rule["subscribers"])
        names.push_back(Printable(name.get<std::string>()));
    // An empty joined list prints as "(none)".
    const std::string subscribers = zelk::Join(names, ", ");
    out << "  subscribers: " << (subscribers.empty() ? "(none)" : subscribers) << '\n';
}

}  // namespace

// Returns kExitFailure only when the configuration does not load; otherwise kExitOk, even for a
// bus with no rules.
int RunRules(const std::string& root_dir, const std::string& bus, bool json, std::ostream& out,
             std::ostream& err) {
    LoadedConfig config;
    if (!LoadCommandConfig("rules", root_dir, err, config)) return kExitFailure;
    const RuleCache cache = BuildRules(config, bus);
    // The library's log goes to err only after BuildRules has run on config.
    ReportLibraryLog(config.log, err);

    nlohmann::json rules = nlohmann::json::array();
    for (size_t rule = 0; rule < cache.rule_count(); ++rule) {
        rules.push_back(RuleJson(cache, static_cast<uint16_t>(rule)));
    }
    // JSON mode writes one line holding every rule and returns before any text is written.
    if (json) {
        WriteJsonLine(out, {{"bus", bus},
                            {"rule_count", cache.rule_count()},
                            {"refused_entities", cache.refused_entities},
                            {"rules", std::move(rules)}});
        return kExitOk;
    }
    out << "bus " << Printable(bus) << ": " << cache.rule_count()
        << (cache.rule_count() == 1 ? " rule" : " rules");
    // The count of refused entities is mentioned only when it is non-zero.
    if (cache.refused_entities > 0) {
        out << " (" << cache.refused_entities << " more D-Bus entities refused: no room)";
    }
    out << '\n';
    for (const auto& rule : rules) WriteRuleText(rule, out);
    return kExitOk;
}

}  // namespace zelk::tool
