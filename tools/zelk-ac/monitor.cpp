#include "monitor.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "ac/auth_decision.h"
#include "ac/pid_info_client.h"
#include "ac/rule_cache.h"
#include "bus_connection.h"
#include "common/owned_fd.h"
#include "call_explanation.h"
#include "caller_directory.h"
#include "config_source.h"
#include "decision.h"
#include "exit_status.h"
#include "output.h"

namespace zelk::tool {
namespace {

// What the monitor asks the bus to copy to it: every method call, and the
// bus's notices of connections joining and leaving.
constexpr const char* kMonitorRules[] = {
    "type='method_call'",
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged'",
};

// UTC time with milliseconds, e.g. 2025-01-31T12:00:00.123Z.
std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t size = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + size, sizeof text - size, ".%03dZ", static_cast<int>(millis));
    return text;
}

std::string Text(const std::optional<std::string>& field) { return field.value_or(""); }

nlohmann::json Nullable(const std::optional<std::string>& field) {
    return field ? nlohmann::json(*field) : nlohmann::json(nullptr);
}

const char* Field(const std::optional<std::string>& field) {
    return field ? field->c_str() : nullptr;
}

std::optional<std::string> Header(const char* field) {
    return field == nullptr ? std::nullopt : std::optional<std::string>(field);
}

// The call's header fields and, for a Properties call, its first argument
// when that is a string.
CallDescription DescribeCall(sd_bus_message* message) {
    CallDescription call;
    call.destination = Header(sd_bus_message_get_destination(message));
    call.path = Header(sd_bus_message_get_path(message));
    call.interface = Header(sd_bus_message_get_interface(message));
    call.member = Header(sd_bus_message_get_member(message));
    if (IsPropertiesCall(call)) {
        char type = 0;
        const char* argument = nullptr;
        if (sd_bus_message_peek_type(message, &type, nullptr) > 0 && type == SD_BUS_TYPE_STRING &&
            sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &argument) > 0) {
            call.property_interface = argument;
        }
    }
    return call;
}

class Monitor {
public:
    Monitor(const MonitorOptions& options, const RuleCache& cache, sd_bus* query, std::ostream& out)
        : options_(options), cache_(cache), callers_(query), out_(out) {
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(query, &unique) >= 0 && unique != nullptr) own_name_ = unique;
    }

    // Handles one message the bus copied to the monitor.
    void Handle(sd_bus_message* message) {
        if (sd_bus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
            NameOwnerChanged(message);
        } else if (sd_bus_message_is_method_call(message, nullptr, nullptr)) {
            MethodCall(message);
        }
    }

private:
    void NameOwnerChanged(sd_bus_message* message) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return;
        if (name[0] != ':') return;
        if (old_owner[0] == '\0' && new_owner[0] != '\0') callers_.Joined(name);
        if (new_owner[0] == '\0') callers_.Left(name);
    }

    void MethodCall(sd_bus_message* message) {
        const char* sender = sd_bus_message_get_sender(message);
        if (sender == nullptr || own_name_ == sender) return;
        const CallDescription call = DescribeCall(message);
        const std::vector<RuleSelection> selections = SelectingRules(cache_, call, {});
        if (selections.empty()) return;
        const Caller& caller = callers_.Find(sender);
        std::string source;
        const std::vector<RuleJudgement> judgements = ExplainSelections(
            cache_, call, selections, static_cast<int32_t>(caller.pid), Lookup(caller, source));
        for (const RuleJudgement& judgement : judgements) {
            Report(sender, call, caller, judgement.explanation, source);
        }
    }

    // The identity of caller, from the daemon now, or as it gave it when the
    // caller joined if the caller is gone by now. ret_source tells which:
    // "daemon", "daemon-when-joined", or "caller-gone" when the caller ended
    // before anyone could tell who it was (it is then judged as an
    // unidentified caller).
    IdentityLookup Lookup(const Caller& caller, std::string& ret_source) {
        ret_source = "daemon";
        return [&caller, &ret_source](int pid, std::string& exe, std::string& app_id) {
            if (pid <= 0) {  // the bus no longer knew the caller
                ret_source = "caller-gone";
                return 0;
            }
            const int result = get_pid_info(pid, exe, app_id);
            if (!exe.empty() || !app_id.empty()) return result;
            if (caller.identity_known) {
                exe = caller.exe;
                app_id = caller.app_id;
                ret_source = "daemon-when-joined";
                return 0;
            }
            if (result == 0 && kill(pid, 0) != 0 && errno == ESRCH) ret_source = "caller-gone";
            return result;
        };
    }

    void Report(const char* sender, const CallDescription& call, const Caller& caller,
                const AuthExplanation& decision, const std::string& source) {
        std::string exe = decision.exe;
        std::string app_id = decision.app_id;
        if (!decision.identity_queried) {
            // The library did not need to know; tell the reader anyway.
            if (caller.pid == 0 || get_pid_info(static_cast<int>(caller.pid), exe, app_id) != 0 ||
                (exe.empty() && app_id.empty())) {
                exe = caller.exe;
                app_id = caller.app_id;
            }
        }
        nlohmann::json line = DecisionJson(decision);
        line["time"] = Now();
        line["sender"] = sender;
        line["pid"] = caller.pid == 0 ? nlohmann::json(nullptr) : nlohmann::json(caller.pid);
        line["exe"] = exe;
        line["app_id"] = app_id;
        line["identity_source"] = decision.identity_queried ? source : "";
        line["destination"] = Text(call.destination);
        line["path"] = Text(call.path);
        line["interface"] = Text(call.interface);
        line["member"] = Text(call.member);
        line["property_interface"] = Nullable(call.property_interface);
        if (options_.json) {
            WriteJsonLine(out_, line);
            return;
        }
        out_ << line["time"].get<std::string>() << ' ' << Printable(sender) << " pid="
             << (caller.pid == 0 ? std::string("?") : std::to_string(caller.pid)) << " exe=\""
             << Printable(exe) << "\" app_id=\"" << Printable(app_id) << "\" "
             << Quoted(Field(call.destination)) << ' ' << Quoted(Field(call.path)) << ' '
             << Quoted(Field(call.interface)) << ' ' << Quoted(Field(call.member));
        if (call.property_interface) out_ << " on " << Quoted(*call.property_interface);
        out_ << " rule "
             << decision.rule_index << ' ' << Printable(decision.rule_name) << ": "
             << (decision.allowed ? "allow" : "deny") << " (";
        if (decision.identity_queried && source == "caller-gone") {
            out_ << "the caller ended before it could be identified; ";
        }
        out_ << DescribeDecision(decision) << ")" << std::endl;
    }

    const MonitorOptions& options_;
    const RuleCache& cache_;
    CallerDirectory callers_;
    std::ostream& out_;
    std::string own_name_;
};

// Makes connection a monitor. Returns 0 or a negative errno value, with the
// bus's error in ret_error.
int BecomeMonitor(sd_bus* bus, std::string& ret_error) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    if (r < 0) return r;
    OwnedMessage call(raw);
    if ((r = sd_bus_message_open_container(call.get(), 'a', "s")) < 0) return r;
    for (const char* rule : kMonitorRules) {
        if ((r = sd_bus_message_append(call.get(), "s", rule)) < 0) return r;
    }
    if ((r = sd_bus_message_close_container(call.get())) < 0 ||
        (r = sd_bus_message_append(call.get(), "u", 0u)) < 0) {
        return r;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = sd_bus_call(bus, call.get(), 0, &error, nullptr);
    if (r < 0 && sd_bus_error_is_set(&error)) {
        ret_error = std::string(error.name) + ": " + (error.message ? error.message : "");
    }
    sd_bus_error_free(&error);
    return r;
}

// Processes what both connections have read; returns a negative errno
// value when one of them has ended.
int ProcessPending(Monitor& monitor, sd_bus* watch, sd_bus* query) {
    for (;;) {
        sd_bus_message* raw = nullptr;
        int watched = sd_bus_process(watch, &raw);
        if (watched < 0) return watched;
        if (raw != nullptr) {
            OwnedMessage message(raw);
            monitor.Handle(message.get());
        }
        int queried = sd_bus_process(query, nullptr);
        if (queried < 0) return queried;
        if (watched == 0 && queried == 0) return 0;
    }
}

int PollTimeout(sd_bus* watch, sd_bus* query) {
    uint64_t earliest = UINT64_MAX;
    for (sd_bus* bus : {watch, query}) {
        uint64_t timeout = UINT64_MAX;
        if (sd_bus_get_timeout(bus, &timeout) >= 0 && timeout < earliest) earliest = timeout;
    }
    if (earliest == UINT64_MAX) return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t now_usec =
        static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
    if (earliest <= now_usec) return 0;
    return static_cast<int>(std::min<uint64_t>((earliest - now_usec + 999) / 1000, 60000));
}

short PollEvents(sd_bus* bus) {
    const int events = sd_bus_get_events(bus);
    return events < 0 ? POLLIN : static_cast<short>(events);
}

}  // namespace

int RunMonitor(const MonitorOptions& options, std::ostream& out, std::ostream& err) {
    std::string address;
    std::string error;
    if (!ResolveBusAddress(options.bus, options.address, address, error)) {
        err << "zelk-ac monitor: " << error << '\n';
        return kExitFailure;
    }
    LoadedConfig config;
    if (!LoadCommandConfig("monitor", options.root_dir, err, config)) return kExitFailure;
    const RuleCache cache = BuildRules(config, options.bus);
    ReportLibraryLog(config.log, err);

    // Stop on SIGINT and SIGTERM through a descriptor, between messages.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    const OwnedFd signal_fd(signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signal_fd.valid()) {
        err << "zelk-ac monitor: signalfd: " << std::strerror(errno) << '\n';
        return kExitFailure;
    }

    OwnedBus watch;
    OwnedBus query;
    int r = ConnectBus(address, true, watch);
    if (r >= 0) r = ConnectBus(address, false, query);
    if (r < 0) {
        err << "zelk-ac monitor: cannot connect to " << Printable(address) << ": "
            << std::strerror(-r) << '\n';
        return kExitFailure;
    }
    if ((r = BecomeMonitor(watch.get(), error)) < 0) {
        err << "zelk-ac monitor: the bus does not let this connection monitor ("
            << (error.empty() ? std::strerror(-r) : Printable(error))
            << "); monitoring needs root or the bus's own user\n";
        return kExitFailure;
    }

    std::string own_exe;
    std::string own_app_id;
    if (get_pid_info(static_cast<int>(getpid()), own_exe, own_app_id) != 0) {
        err << "zelk-ac monitor: the identity daemon does not answer (is zelk-pidinfod running?); "
               "callers stay unidentified, as they would for the library\n";
    }
    Monitor monitor(options, cache, query.get(), out);
    err << "zelk-ac monitor: watching " << Printable(address) << " for bus \""
        << Printable(options.bus) << "\" with " << cache.rule_count()
        << (cache.rule_count() == 1 ? " rule" : " rules") << "; stop with Ctrl-C" << std::endl;
    for (;;) {
        if ((r = ProcessPending(monitor, watch.get(), query.get())) < 0) {
            err << "zelk-ac monitor: the bus connection ended: " << std::strerror(-r) << '\n';
            return kExitFailure;
        }
        struct pollfd fds[3] = {
            {sd_bus_get_fd(watch.get()), PollEvents(watch.get()), 0},
            {sd_bus_get_fd(query.get()), PollEvents(query.get()), 0},
            {signal_fd.get(), POLLIN, 0},
        };
        if (poll(fds, 3, PollTimeout(watch.get(), query.get())) < 0 && errno != EINTR) {
            err << "zelk-ac monitor: poll: " << std::strerror(errno) << '\n';
            return kExitFailure;
        }
        if (fds[2].revents & POLLIN) return kExitOk;
    }
}

}  // namespace zelk::tool
