#include "check.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "ac/auth_decision.h"
#include "ac/pid_info_client.h"
#include "ac/rule_cache.h"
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
    LoadedConfig config;
    if (!LoadCommandConfig("check", options.root_dir, err, config)) return kExitFailure;
    const RuleCache cache = BuildRules(config, options.bus);
    ReportLibraryLog(config.log, err);

    const std::string& request_interface =
        options.request_interface.empty() ? options.interface : options.request_interface;
    ZelkAcDBusMessage message = {};
    message.pid = options.pid;
    message.destination = options.destination.c_str();
    message.path = options.path.c_str();
    message.interface = options.interface.c_str();
    message.member = options.member.c_str();
    message.request_interface = request_interface.c_str();

    const IdentityLookup lookup = [&options](int pid, std::string& exe, std::string& app_id) {
        if (options.pid > 0) return get_pid_info(pid, exe, app_id);
        exe = options.exe;
        app_id = options.app_id;
        return 0;
    };

    bool allowed = true;
    bool identity_failed = false;
    size_t selected = 0;
    nlohmann::json checks = nlohmann::json::array();
    for (size_t rule = 0; rule < cache.rule_count(); ++rule) {
        const auto index = static_cast<uint16_t>(rule);
        if (!RuleSelectsMessage(cache, index, message.destination, message.path, message.interface,
                                message.member)) {
            continue;
        }
        ++selected;
        message.rule_index = index;
        AuthExplanation explanation;
        {
            QuietStdout quiet;
            explanation = ExplainCheckAuth(cache, message, lookup);
        }
        allowed = allowed && explanation.allowed;
        identity_failed = identity_failed || explanation.identity_result != 0;
        if (options.json) {
            checks.push_back(DecisionJson(explanation));
        } else {
            WriteCheckText(options, explanation, out);
        }
    }

    if (options.json) {
        WriteJsonLine(out, {{"bus", options.bus},
                            {"message",
                             {{"destination", options.destination},
                              {"path", options.path},
                              {"interface", options.interface},
                              {"member", options.member},
                              {"request_interface", request_interface}}},
                            {"decision", allowed ? "allow" : "deny"},
                            {"checks", std::move(checks)}});
    } else if (selected == 0) {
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
