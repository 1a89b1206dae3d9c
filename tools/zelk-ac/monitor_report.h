// SPDX-License-Identifier: LGPL-2.1-or-later
// The line monitor prints for a call that rules select: who called, the
// call, the names of the connection it reaches, the library's verdict and
// each selecting rule's decision.
#ifndef ZELK_TOOL_MONITOR_REPORT_H
#define ZELK_TOOL_MONITOR_REPORT_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "call_explanation.h"

namespace zelk::tool {

// A call as the monitor saw it; its recipient's names are those it had
// when the call was seen (or those the bus judged with).
struct ObservedCall {
    std::string time;
    std::string sender;
    std::optional<uint32_t> serial;  // known when the bus reported the call
    CallDescription call;
};

// Who the caller was at the time of the call (pid 0: the bus could no
// longer tell), and where that came from: "bus" (the identity the bus
// judged with; the result is its identity status), "daemon" (asked now),
// "daemon-when-joined" (what the daemon said when the caller joined), or
// "caller-gone" (the caller ended before anyone could tell who it was; it
// is judged as an unidentified caller).
struct ObservedCaller {
    uint32_t pid = 0;
    CallerIdentity identity;
    const char* source = "daemon";
};

// What the bus itself decided, as it reported it.
struct BusDecision {
    bool allowed = true;
    bool enforced = true;  // false in audit mode: a denied call went on
    std::string reason;    // on denial, the text of the bus's error
    std::string rule;      // on denial, the rule that denied ("" none)
};

// One JSON object: "time", "sender", "serial" (null unless the bus
// reported the call), "pid" (null when unknown), "exe", "app_id",
// "identity_source", "identity_result", "destination", "path",
// "interface", "member" (null when absent from the call),
// "property_interface" (null but for a Properties call whose first
// argument is a string), "recipient_names", "decision", "decided_by"
// ("bus": the bus's own decision; "monitor": judged here again, after the
// call, because the bus does not report its decisions), "enforced" (null
// when decided by the monitor), "library_reason" (the reason of the
// decision), "denied_by" (the rule, or null), "monitor_decision" (the
// judgement of the files' rules as they are now, for the identity above)
// and "rules" (DecisionJson of each selecting rule, in rule order, as the
// files decide). bus is null when the monitor decided.
nlohmann::json ReportJson(const ObservedCall& observed, const ObservedCaller& caller,
                          const CallJudgement& judgement, const BusDecision* bus);

// The same as one line of text, without a newline.
std::string ReportText(const ObservedCall& observed, const ObservedCaller& caller,
                       const CallJudgement& judgement, const BusDecision* bus);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_MONITOR_REPORT_H
