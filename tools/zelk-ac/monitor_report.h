// SPDX-License-Identifier: LGPL-2.1-or-later
// The line monitor prints for a call that rules select: who called, the
// call, the names of the connection it reaches, the library's verdict and
// each selecting rule's decision.
#ifndef ZELK_TOOL_MONITOR_REPORT_H
#define ZELK_TOOL_MONITOR_REPORT_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "call_explanation.h"

namespace zelk::tool {

// A call as the monitor saw it; its recipient's names are those it had
// when the call was seen.
struct ObservedCall {
    std::string time;
    std::string sender;
    CallDescription call;
};

// Who the caller was at the time of the call (pid 0: the bus could no
// longer tell), and where that came from: "daemon" (asked now),
// "daemon-when-joined" (what the daemon said when the caller joined), or
// "caller-gone" (the caller ended before anyone could tell who it was; it
// is judged as an unidentified caller).
struct ObservedCaller {
    uint32_t pid = 0;
    CallerIdentity identity;
    const char* source = "daemon";
};

// One JSON object: "time", "sender", "pid" (null when unknown), "exe",
// "app_id", "identity_source", "identity_result", "destination", "path",
// "interface", "member" (null when absent from the call),
// "property_interface" (null but for a Properties call whose first
// argument is a string), "recipient_names", "decision", "library_reason"
// and "rules" (DecisionJson of each selecting rule, in rule order).
nlohmann::json ReportJson(const ObservedCall& observed, const ObservedCaller& caller,
                          const CallJudgement& judgement);

// The same as one line of text, without a newline.
std::string ReportText(const ObservedCall& observed, const ObservedCaller& caller,
                       const CallJudgement& judgement);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_MONITOR_REPORT_H
