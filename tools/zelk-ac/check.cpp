// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "ac/pid_info_client.h"
#include "ac/rule_cache.h"
#include "call_explanation.h"
#include "config_source.h"
#include "decision.h"
#include "exit_status.h"
#include "output.h"

namespace zelk::tool {
namespace {

// Where the caller's identity comes from, for the listing.
std::string IdentitySource(const CheckOptions& options, const AuthExplanation& e) {
    if (options.pid <= 0) return "as given";
    const std::string pid = std::to_string(options.pid);
    return e.identity_result == 0 ? "from the identity daemon for pid " + pid
                                  : "the identity daemon did not answer for pid " + pid;
}

void WriteCheckText(const CheckOptions& options, const AuthExplanation& e, std::ostream& out) {
    out << "rule " << e.rule_index << ' ' << Printable(e.rule_name) << ": "
        << (e.allowed ? "allow" : "deny") << '\n';
    if (e.identity_queried) {
        out << "  caller: exe " << Quoted(e.exe) << ", application id " << Quoted(e.app_id) << " ("
            << IdentitySource(options, e) << ")\n";
    }
    out << "  why: " << DescribeDecision(e) << '\n';
    if (!e.allowed) out << "  reason handed to the broker: " << Printable(e.reason) << '\n';
}

}  // namespace

int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err) {
    CallDescription call;
    call.destination = options.destination;
    call.path = options.path;
    call.interface = options.interface;
    call.member = options.member;
    call.property_interface = options.property_interface;
    if (IsPropertiesCall(call) != call.property_interface.has_value()) {
        err << "zelk-ac check: "
            << (call.property_interface
                    ? "--property-interface belongs to a call whose --interface is "
                    : "a call whose --interface is ")
            << kPropertiesInterface
            << (call.property_interface ? "\n"
                                        : " names the interface of the property it reads or "
                                          "sets: give it with --property-interface\n");
        return kExitUsage;
    }

    LoadedConfig config;
    if (!LoadCommandConfig("check", options.root_dir, err, config)) return kExitFailure;
    const RuleCache cache = BuildRules(config, options.bus);
    ReportLibraryLog(config.log, err);

    const IdentityLookup lookup = [&options](int pid, std::string& exe, std::string& app_id) {
        if (options.pid > 0) return get_pid_info(pid, exe, app_id);
        exe = options.exe;
        app_id = options.app_id;
        return 0;
    };
    const std::vector<RuleJudgement> judgements =
        ExplainSelectingRules(cache, call, {}, options.pid, lookup);

    bool allowed = true;
    bool identity_failed = false;
    nlohmann::json checks = nlohmann::json::array();
    for (const RuleJudgement& judgement : judgements) {
        const AuthExplanation& explanation = judgement.explanation;
        allowed = allowed && explanation.allowed;
        identity_failed = identity_failed || explanation.identity_result != 0;
        if (options.json) {
            checks.push_back(DecisionJson(explanation));
        } else {
            WriteCheckText(options, explanation, out);
        }
    }

    if (options.json) {
        const auto& checked_interface = CheckedInterface(call);
        WriteJsonLine(out, {{"bus", options.bus},
                            {"message",
                             {{"destination", options.destination},
                              {"path", options.path},
                              {"interface", options.interface},
                              {"member", options.member},
                              {"property_interface", call.property_interface
                                                         ? nlohmann::json(*call.property_interface)
                                                         : nlohmann::json(nullptr)},
                              {"checked_interface", *checked_interface}}},
                            {"decision", allowed ? "allow" : "deny"},
                            {"checks", std::move(checks)}});
    } else if (judgements.empty()) {
        out << "no rule of bus " << Quoted(options.bus)
            << " selects this call: the broker does not ask the library, and the call goes "
               "through\n";
    }
    if (identity_failed) {
        err << "zelk-ac check: the identity daemon did not answer for pid " << options.pid
            << " (is zelk-pidinfod running?); the decision is the library's for an unidentified "
               "caller\n";
    }
    return allowed ? kExitOk : kExitDenied;
}

}  // namespace zelk::tool
