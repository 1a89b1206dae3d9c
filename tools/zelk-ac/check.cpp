// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check.h"

#include <nlohmann/json.hpp>

#include "ac/pid_info_client.h"
#include "ac/rule_cache.h"
#include "call_explanation.h"
#include "config_source.h"
#include "decision.h"
#include "exit_status.h"
#include "output.h"
#include "recipient_names.h"

namespace zelk::tool {
namespace {

nlohmann::json Nullable(const std::optional<std::string>& field) {
    // An absent field becomes JSON null, so it stays distinct from one present but empty.
    return field ? nlohmann::json(*field) : nlohmann::json(nullptr);
}

// Where the caller's identity comes from, for the listing.
std::string IdentitySource(const CheckOptions& options, const CallerIdentity& caller) {
    // A pid of 0 or less means no pid was given, so exe and application id are the options' own.
    if (options.pid <= 0) return "as given";
    const std::string pid = std::to_string(options.pid);
    return caller.result == 0 ? "from the identity daemon for pid " + pid
                              : "the identity daemon did not answer for pid " + pid;
}

CallerIdentity IdentifyCaller(const CheckOptions& options) {
    CallerIdentity caller;
    if (options.pid > 0) {
        // A nonzero result means the daemon did not answer; exe and app_id are then empty, the
        // unidentified caller.
        caller.result = get_pid_info(options.pid, caller.exe, caller.app_id);
    } else {
        caller.exe = options.exe;
        caller.app_id = options.app_id;
    }
    return caller;
}

void WriteCheckText(const CheckOptions& options, const CallerIdentity& caller,
                    const RuleJudgement& j, std::ostream& out) {
    out << "rule " << j.rule << ' ' << Printable(j.rule_name) << ": "
        << (j.allowed ? "allow" : "deny") << '\n';
    out << "  caller: exe " << Quoted(caller.exe) << ", application id " << Quoted(caller.app_id)
        << " (" << IdentitySource(options, caller) << ")\n";
    // DescribeDecision reads both the rule's decision and the caller, so a denial is explained in
    // terms of who called.
    out << "  why: " << DescribeDecision(j, caller) << '\n';
    if (!j.allowed) out << "  reason handed to the broker: " << Printable(j.reason) << '\n';
}

nlohmann::json CallJson(const CheckOptions& options, const CallDescription& call) {
    // Interface and property interface may be absent and go through Nullable, while destination,
    // path and member are written as the options gave them.
    return {{"destination", options.destination},
            {"path", options.path},
            {"interface", Nullable(call.interface)},
            {"member", options.member},
            {"property_interface", Nullable(call.property_interface)},
            {"recipient_names", call.recipient_names}};
}

}  // namespace

int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err) {
    CallDescription call;
    call.destination = options.destination;
    call.path = options.path;
    call.interface = options.interface;
    call.member = options.member;
    call.property_interface = options.property_interface;
    call.recipient_names = options.recipient_names;
    // A property interface only means something as the first argument of a Properties call; for
    // example, --interface org.example.Foo with --property-interface is refused before any
    // configuration is loaded.
    if (call.property_interface && !IsPropertiesCall(call)) {
        err << "zelk-ac check: --property-interface belongs to a call whose --interface is "
            << kPropertiesInterface << '\n';
        return kExitUsage;
    }

    // A unique name says nothing offline about which rules apply: the bus
    // judges a call to it under every name its connection holds.
    if (call.recipient_names.empty() && !options.address.empty()) {
        std::string error;
        // With an address and no names given, the running bus is asked which names the
        // destination's connection holds, and they fill recipient_names.
        if (AskRecipientNames(options.address, options.destination, call.recipient_names, error) <
            0) {
            err << "zelk-ac check: " << Printable(options.address) << ": " << Printable(error)
                << '\n';
            return kExitFailure;
        }
    } else if (call.recipient_names.empty() && options.destination.rfind(':', 0) == 0) {
        err << "zelk-ac check: the destination " << Printable(options.destination)
            << " is a unique name: which well-known names its connection owns cannot be known "
               "offline, and the rules of those names decide the call; give --address ADDRESS "
               "to ask a running bus, or name them with --recipient-name\n";
        return kExitUsage;
    }

    LoadedConfig config;
    if (!LoadCommandConfig("check", options.root_dir, err, config)) return kExitFailure;
    // Only the rules of the bus named in the options are built, so the same configuration can
    // judge a call differently per bus.
    const RuleCache cache = BuildRules(config, options.bus);
    // Messages the library logged while loading go to err, keeping out free of them.
    ReportLibraryLog(config.log, err);

    // The caller is asked for only when a rule selects the call, as a host
    // does.
    const bool selected = !SelectingRules(cache, call).empty();
    // Without a selecting rule the caller stays default (result 0, both fields empty), so no
    // daemon question is made and no warning follows.
    const CallerIdentity caller = selected ? IdentifyCaller(options) : CallerIdentity();
    // Judging still runs when nothing selects, which yields allow and an empty list of rule
    // decisions.
    const CallJudgement judgement = JudgeCall(cache, call, caller);

    nlohmann::json rules = nlohmann::json::array();
    for (const RuleJudgement& rule : judgement.rules) {
        if (options.json) {
            rules.push_back(DecisionJson(rule, caller));
        } else {
            WriteCheckText(options, caller, rule, out);
        }
    }
    if (options.json) {
        nlohmann::json caller_json = nullptr;
        if (selected) {
            // pid is null when exe and application id were given directly rather than looked up.
            caller_json = {{"pid", options.pid > 0 ? nlohmann::json(options.pid) : nullptr},
                           {"exe", caller.exe},
                           {"app_id", caller.app_id},
                           {"identity_result", caller.result}};
        }
        WriteJsonLine(out, {{"bus", options.bus},
                            {"message", CallJson(options, call)},
                            {"caller", std::move(caller_json)},
                            {"decision", judgement.allowed ? "allow" : "deny"},
                            {"library_reason", judgement.reason},
                            {"rules", std::move(rules)}});
    } else if (!selected) {
        out << "no rule of bus " << Quoted(options.bus)
            << " selects this call: the library allows it without asking who called\n";
    }
    // A nonzero result is only possible when a pid was given and a rule selected the call; the
    // warning goes to err even in JSON mode, so out stays one JSON line.
    if (caller.result != 0) {
        err << "zelk-ac check: the identity daemon did not answer for pid " << options.pid
            << " (is zelk-pidinfod running?); the decision is the library's for an unidentified "
               "caller\n";
    }
    // The exit status follows the library's verdict alone, with a denial kept apart from the usage
    // and failure statuses above.
    return judgement.allowed ? kExitOk : kExitDenied;
}

}  // namespace zelk::tool
