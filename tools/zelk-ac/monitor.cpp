// SPDX-License-Identifier: LGPL-2.1-or-later
#include "monitor.h"

#include <signal.h>
#include <systemd/sd-event.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ac/pid_info_client.h"
#include "ac/rule_cache.h"
#include "bus_connection.h"
#include "call_explanation.h"
#include "caller_directory.h"
#include "config_source.h"
#include "connection_names.h"
#include "exit_status.h"
#include "identity_queries.h"
#include "monitor_report.h"
#include "output.h"
#include "status.h"
#include "zelk_ac.h"

namespace zelk::tool {
namespace {

constexpr char kDriver[] = "org.freedesktop.DBus";

// What the monitor asks a bus that reports its decisions to copy to it:
// those reports only.
constexpr const char* kDecisionRules[] = {
    "type='signal',sender='org.freedesktop.DBus',interface='" ZELK_AC_DECISION_INTERFACE
    "',member='" ZELK_AC_DECISION_MEMBER "'",
};

// What it asks another bus for, to judge each call again itself: every
// method call, the bus's notices of names changing owners (connections
// joining and leaving included), and the bus's answers, which tell whether
// a RequestName put its caller in a name's queue.
constexpr const char* kCallRules[] = {
    "type='method_call'",
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged'",
    "type='method_return',sender='org.freedesktop.DBus'",
    "type='error',sender='org.freedesktop.DBus'",
};

// Makes connection a monitor with the rules of one of the two kinds.
// Returns 0 or a negative errno value, with the bus's error in ret_error.
template <size_t N>
int BecomeMonitor(sd_bus* bus, const char* const (&rules)[N], std::string& ret_error) {
    sd_bus_message* raw = nullptr;
    int r =
        sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    if (r < 0) return r;
    OwnedMessage call(raw);
    if ((r = sd_bus_message_open_container(call.get(), 'a', "s")) < 0) return r;
    for (const char* rule : rules) {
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

// UTC time with milliseconds, e.g. 2025-01-31T12:00:00.123Z.
std::string Now() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t size = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + size, sizeof text - size, ".%03dZ", static_cast<int>(millis));
    return text;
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

// The call, caller and decision of one of the bus's reports (signature
// ZELK_AC_DECISION_SIGNATURE, checked by the caller). Returns false when it
// cannot be read.
bool ReadDecision(sd_bus_message* message, ObservedCall& ret_call, ObservedCaller& ret_caller,
                  BusDecision& ret_decision) {
    const char *sender, *destination, *path, *interface, *member, *property_interface;
    uint32_t serial = 0, pid = 0, status = 0;
    if (sd_bus_message_read(message, "suusssss", &sender, &serial, &pid, &destination, &path,
                            &interface, &member, &property_interface) < 0) {
        return false;
    }
    char** names = nullptr;
    if (sd_bus_message_read_strv(message, &names) < 0) return false;
    CallDescription& call = ret_call.call;
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        call.recipient_names.emplace_back(*name);
        free(*name);
    }
    free(names);
    const void* exe = nullptr;
    const void* app_id = nullptr;
    size_t exe_size = 0, app_id_size = 0;
    const char *decision, *reason, *rule;
    int enforced = 0;
    if (sd_bus_message_read_array(message, 'y', &exe, &exe_size) < 0 ||
        sd_bus_message_read_array(message, 'y', &app_id, &app_id_size) < 0 ||
        sd_bus_message_read(message, "usbss", &status, &decision, &enforced, &reason, &rule) < 0) {
        return false;
    }
    auto present = [](const char* text) {
        return *text == '\0' ? std::nullopt : std::optional<std::string>(text);
    };
    ret_call.sender = sender;
    ret_call.serial = serial;
    call.destination = destination;
    call.path = path;
    call.interface = present(interface);
    call.member = member;
    call.property_interface = present(property_interface);
    ret_caller.pid = pid;
    ret_caller.source = "bus";
    CallerIdentity& identity = ret_caller.identity;
    identity.result = static_cast<int>(status);
    if (exe_size != 0) identity.exe.assign(static_cast<const char*>(exe), exe_size);
    if (app_id_size != 0) identity.app_id.assign(static_cast<const char*>(app_id), app_id_size);
    identity.unidentified_because = ZelkAcIdentityStatusText(static_cast<int>(status));
    ret_decision.allowed = std::strcmp(decision, "allow") == 0;
    ret_decision.enforced = enforced != 0;
    ret_decision.reason = reason;
    ret_decision.rule = rule;
    return true;
}

// Who the caller was at the time of a call: what the daemon says now, else
// what it said when the caller joined.
ObservedCaller IdentityAtCall(const Caller& caller, int result, std::string exe,
                              std::string app_id) {
    ObservedCaller observed;
    observed.pid = caller.pid;
    CallerIdentity& identity = observed.identity;
    if (caller.pid == 0) {  // the bus no longer knew the caller
        observed.source = "caller-gone";
        return observed;
    }
    identity.result = result;
    if (!exe.empty() || !app_id.empty()) {
        identity.exe = std::move(exe);
        identity.app_id = std::move(app_id);
    } else if (caller.identity_known) {
        identity.result = 0;
        identity.exe = caller.exe;
        identity.app_id = caller.app_id;
        observed.source = "daemon-when-joined";
    } else if (result == 0 && kill(static_cast<pid_t>(caller.pid), 0) != 0 && errno == ESRCH) {
        observed.source = "caller-gone";
    }
    return observed;
}

struct EventReleaser {
    void operator()(sd_event* event) const { sd_event_unref(event); }
};
using OwnedEvent = std::unique_ptr<sd_event, EventReleaser>;

// Watches the bus through the monitoring connection and asks its questions
// (pids, name owners) on the other one, both on one event loop. Every
// question is asked without waiting, so a caller that is slow to look up
// never holds up the report of another call.
class Monitor {
public:
    // bus_decides: the bus reports its own decisions, which the monitor
    // prints; else it judges each call itself.
    Monitor(const MonitorOptions& options, const RuleCache& cache, bool bus_decides,
            sd_event* event, sd_bus* watch, sd_bus* query, std::ostream& out, std::ostream& err)
        : options_(options),
          bus_decides_(bus_decides),
          cache_(cache),
          event_(event),
          watch_(watch),
          query_(query),
          identities_(event),
          callers_(query, identities_),
          out_(out),
          err_(err) {
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(query, &unique) >= 0 && unique != nullptr) own_name_ = unique;
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Puts both connections on the event loop and asks for the names on the
    // bus; calls are held until their owners are known. Returns 0 or a
    // negative errno value.
    int Start() {
        int r = sd_bus_attach_event(watch_, event_, SD_EVENT_PRIORITY_NORMAL);
        if (r >= 0) r = sd_bus_attach_event(query_, event_, SD_EVENT_PRIORITY_NORMAL);
        if (r >= 0) r = sd_bus_add_filter(watch_, nullptr, OnWatched, this);
        if (r >= 0) r = sd_bus_add_filter(query_, nullptr, OnQueried, this);
        if (r < 0) return r;
        if (bus_decides_) {
            SnapshotTaken(0);
        } else {
            names_.TakeSnapshot(query_, [this](int result) { SnapshotTaken(result); });
        }
        return 0;
    }

private:
    // Every message the bus copies is taken here (1: handled), so that the
    // connection never answers one: a monitor that sends is cut off.
    static int OnWatched(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* monitor = static_cast<Monitor*>(userdata);
        if (monitor->Disconnected(message)) return 1;
        if (monitor->ready_) {
            monitor->Handle(message);
        } else {
            monitor->held_.emplace_back(sd_bus_message_ref(message));
        }
        return 1;
    }

    static int OnQueried(sd_bus_message* message, void* userdata, sd_bus_error*) {
        static_cast<Monitor*>(userdata)->Disconnected(message);
        return 0;
    }

    bool Disconnected(sd_bus_message* message) {
        if (!sd_bus_message_is_signal(message, "org.freedesktop.DBus.Local", "Disconnected")) {
            return false;
        }
        err_ << "zelk-ac monitor: the bus connection ended" << std::endl;
        sd_event_exit(event_, kExitFailure);
        return true;
    }

    void SnapshotTaken(int result) {
        if (result < 0) {
            err_ << "zelk-ac monitor: the bus did not list its names (" << std::strerror(-result)
                 << "); a call is judged with the names its recipient takes from now on\n";
        }
        err_ << "zelk-ac monitor: watching " << Printable(options_.address) << " for bus \""
             << Printable(options_.bus) << "\" with " << cache_.rule_count()
             << (cache_.rule_count() == 1 ? " rule" : " rules") << "; "
             << (bus_decides_ ? "the bus reports its own decisions"
                              : "the bus does not report its decisions (it has no zelk-ac module, "
                                "or it is off): each call is judged here again, after the fact, "
                                "and marked so")
             << "; stop with Ctrl-C" << std::endl;
        ready_ = true;
        std::vector<OwnedMessage> held = std::move(held_);
        held_.clear();
        for (const OwnedMessage& message : held) Handle(message.get());
    }

    // Handles one message the bus copied to the monitor, in bus order. Name
    // notices and answers count only from the bus itself, whatever the
    // match let in.
    void Handle(sd_bus_message* message) {
        const char* sender = sd_bus_message_get_sender(message);
        const bool from_driver = sender != nullptr && std::strcmp(sender, kDriver) == 0;
        if (bus_decides_) {
            // Only the bus sends as its driver: a client's copy of such a
            // signal has the client's own name as sender.
            if (from_driver &&
                sd_bus_message_is_signal(message, ZELK_AC_DECISION_INTERFACE,
                                         ZELK_AC_DECISION_MEMBER) &&
                sd_bus_message_has_signature(message, ZELK_AC_DECISION_SIGNATURE)) {
                BusDecided(message);
            }
            return;
        }
        if (from_driver && sd_bus_message_is_signal(message, kDriver, "NameOwnerChanged")) {
            NameOwnerChanged(message);
        } else if (from_driver &&
                   (sd_bus_message_is_method_error(message, nullptr) || IsMethodReturn(message))) {
            DriverAnswered(message);
        } else if (sd_bus_message_is_method_call(message, nullptr, nullptr)) {
            NameRequested(message);
            MethodCall(message);
        }
    }

    static bool IsMethodReturn(sd_bus_message* message) {
        uint8_t type = 0;
        return sd_bus_message_get_type(message, &type) >= 0 && type == SD_BUS_MESSAGE_METHOD_RETURN;
    }

    void NameOwnerChanged(sd_bus_message* message) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return;
        names_.OwnerChanged(name, new_owner);
        if (name[0] != ':') return;
        if (old_owner[0] == '\0' && new_owner[0] != '\0') callers_.Joined(name);
        if (new_owner[0] == '\0') callers_.Left(name);
    }

    // A RequestName call to the bus: its answer tells whether the caller got
    // the name or joined its queue.
    void NameRequested(sd_bus_message* message) {
        const char* sender = sd_bus_message_get_sender(message);
        const char* destination = sd_bus_message_get_destination(message);
        const char* interface = sd_bus_message_get_interface(message);
        uint64_t cookie = 0;
        if (sender == nullptr || destination == nullptr || std::strcmp(destination, kDriver) != 0 ||
            (interface != nullptr && std::strcmp(interface, kDriver) != 0) ||
            !sd_bus_message_is_method_call(message, nullptr, "RequestName") ||
            sd_bus_message_get_cookie(message, &cookie) < 0) {
            return;
        }
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) > 0) {
            names_.NameRequested(sender, cookie, name);
        }
        sd_bus_message_rewind(message, 1);
    }

    void DriverAnswered(sd_bus_message* message) {
        const char* destination = sd_bus_message_get_destination(message);
        uint64_t cookie = 0;
        if (destination == nullptr || sd_bus_message_get_reply_cookie(message, &cookie) < 0) return;
        uint32_t result = 0;
        if (IsMethodReturn(message) && sd_bus_message_read(message, "u", &result) <= 0) result = 0;
        names_.RequestAnswered(destination, cookie, result);
    }

    void MethodCall(sd_bus_message* message) {
        const char* sender = sd_bus_message_get_sender(message);
        if (sender == nullptr || own_name_ == sender) return;
        auto observed = std::make_shared<ObservedCall>();
        observed->call = DescribeCall(message);
        if (const std::optional<std::string>& destination = observed->call.destination) {
            observed->call.recipient_names = names_.RecipientNamesOf(*destination);
        }
        if (SelectingRules(cache_, observed->call).empty()) return;
        observed->time = Now();
        observed->sender = sender;
        callers_.Find(sender, [this, observed](const Caller& caller) {
            if (caller.pid == 0) {
                Decide(*observed, IdentityAtCall(caller, 0, "", ""));
                return;
            }
            identities_.Ask(
                static_cast<int>(caller.pid),
                [this, observed, caller](int result, std::string exe, std::string app_id) {
                    Decide(*observed,
                           IdentityAtCall(caller, result, std::move(exe), std::move(app_id)));
                });
        });
    }

    void BusDecided(sd_bus_message* message) {
        ObservedCall observed;
        ObservedCaller caller;
        BusDecision decision;
        if (!ReadDecision(message, observed, caller, decision)) {
            err_ << "zelk-ac monitor: a decision the bus reported cannot be read" << std::endl;
            return;
        }
        observed.time = Now();
        Report(observed, caller, &decision);
    }

    void Decide(const ObservedCall& observed, const ObservedCaller& caller) {
        Report(observed, caller, nullptr);
    }

    // Prints one call with the bus's decision (bus), or with the monitor's
    // own when bus is null; the rules' explanation is the files' judgement
    // for the same identity.
    void Report(const ObservedCall& observed, const ObservedCaller& caller,
                const BusDecision* bus) {
        const CallJudgement judgement = JudgeCall(cache_, observed.call, caller.identity);
        if (options_.json) {
            WriteJsonLine(out_, ReportJson(observed, caller, judgement, bus));
        } else {
            out_ << ReportText(observed, caller, judgement, bus) << std::endl;
        }
    }

    const MonitorOptions& options_;
    const bool bus_decides_;
    const RuleCache& cache_;
    sd_event* event_;
    sd_bus* watch_;
    sd_bus* query_;
    IdentityQueries identities_;
    CallerDirectory callers_;
    ConnectionNames names_;
    std::ostream& out_;
    std::ostream& err_;
    std::string own_name_;
    bool ready_ = false;              // the names on the bus are known
    std::vector<OwnedMessage> held_;  // what the bus copied before that, in order
};

int OnStopSignal(sd_event_source* source, const struct signalfd_siginfo*, void*) {
    return sd_event_exit(sd_event_source_get_event(source), kExitOk);
}

}  // namespace

int RunMonitor(const MonitorOptions& options, std::ostream& out, std::ostream& err) {
    MonitorOptions resolved = options;
    std::string error;
    if (!ResolveBusAddress(options.bus, options.address, resolved.address, error)) {
        err << "zelk-ac monitor: " << error << '\n';
        return kExitFailure;
    }
    LoadedConfig config;
    if (!LoadCommandConfig("monitor", options.root_dir, err, config)) return kExitFailure;
    const RuleCache cache = BuildRules(config, options.bus);
    ReportLibraryLog(config.log, err);

    // Stop on SIGINT and SIGTERM, delivered to the event loop between
    // messages.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    sd_event* raw_event = nullptr;
    int r = sd_event_new(&raw_event);
    const OwnedEvent event(raw_event);
    if (r >= 0) r = sd_event_add_signal(event.get(), nullptr, SIGINT, OnStopSignal, nullptr);
    if (r >= 0) r = sd_event_add_signal(event.get(), nullptr, SIGTERM, OnStopSignal, nullptr);
    if (r < 0) {
        err << "zelk-ac monitor: event loop: " << std::strerror(-r) << '\n';
        return kExitFailure;
    }

    OwnedBus watch;
    OwnedBus query;
    r = ConnectBus(resolved.address, true, watch);
    if (r >= 0) r = ConnectBus(resolved.address, false, query);
    if (r < 0) {
        err << "zelk-ac monitor: cannot connect to " << Printable(resolved.address) << ": "
            << std::strerror(-r) << '\n';
        return kExitFailure;
    }
    // A bus that serves its status in audit or enforce mode reports its
    // own decisions.
    BusStatus status;
    std::string status_error;
    const bool bus_decides = AskBusStatus(query.get(), status, status_error) >= 0 &&
                             status.served && (status.mode == "enforce" || status.mode == "audit");
    r = bus_decides ? BecomeMonitor(watch.get(), kDecisionRules, error)
                    : BecomeMonitor(watch.get(), kCallRules, error);
    if (r < 0) {
        err << "zelk-ac monitor: the bus does not let this connection monitor ("
            << (error.empty() ? std::strerror(-r) : Printable(error))
            << "); monitoring needs root or the bus's own user\n";
        return kExitFailure;
    }

    std::string own_exe;
    std::string own_app_id;
    if (!bus_decides && get_pid_info(static_cast<int>(getpid()), own_exe, own_app_id) != 0) {
        err << "zelk-ac monitor: the identity daemon does not answer (is zelk-pidinfod running?); "
               "callers stay unidentified, as they would for the library\n";
    }
    Monitor monitor(resolved, cache, bus_decides, event.get(), watch.get(), query.get(), out, err);
    if ((r = monitor.Start()) < 0 || (r = sd_event_loop(event.get())) < 0) {
        err << "zelk-ac monitor: event loop: " << std::strerror(-r) << '\n';
        return kExitFailure;
    }
    return r;
}

}  // namespace zelk::tool
