// SPDX-License-Identifier: LGPL-2.1-or-later
// What a bus recorded about the calls it checked, read back for learn: the
// daemon's denial lines (from its log or the journal) and the lines of
// `zelk-ac monitor --json`. Each becomes a call with the caller's identity,
// or is counted as something learn must not grant from.
#ifndef ZELK_TOOL_LEARN_RECORD_H
#define ZELK_TOOL_LEARN_RECORD_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "call_explanation.h"

namespace zelk::tool {

// One recorded call, who made it, and where it was read ("FILE:LINE").
struct RecordedCall {
    CallerIdentity caller;
    CallDescription call;
    std::string origin;
};

// What one line or entry held.
enum class RecordResult {
    kNotACall,      // no denial line (another message, a rate-limit summary)
    kCall,          // a call with an identified caller
    kUnidentified,  // a call whose caller has no identity: never granted
    kCut,           // a field the daemon cut at its length bound: not trusted to name anything
    kForged,        // a journal entry that says it is a denial but does not come from the bus
    kMalformed,     // not what the daemon or the monitor writes
};

// The journal fields that show an entry comes from the bus itself; the
// journal sets them from the writing process, so no logger can choose them.
struct BusOrigin {
    std::string unit = "dbus.service";  // _SYSTEMD_UNIT
    std::string comm = "dbus-daemon";   // _COMM
    std::vector<std::string> uids;      // _UID: root and the bus's own user
};

// A denial line of the patched daemon, whatever its log put before it:
// "Rejected by zelk-ac: " (enforce mode) or "Would be rejected by zelk-ac
// (audit mode): ", then the fields the library's denial log writes
// (sender="..." uid=N pid=N destination="..." path="..." interface="..."
// [property_interface="..."] member="..." reason="..."), with \xhh escapes
// read back. The caller comes from the reason text ("caller exe=..., [
// quorvaneApplicationId = ..., ]request_perm=..., caller_perm=..."); a
// reason without it, or with the host's "(caller unidentified: ...)", is
// kUnidentified. ret_call is filled for kCall only.
RecordResult ParseDenialLine(std::string_view line, RecordedCall& ret_call);

// Whether a `journalctl -o json` entry was written by the bus: its _COMM,
// _SYSTEMD_UNIT and _UID are plain strings equal to origin's.
bool IsFromBus(const nlohmann::json& entry, const BusOrigin& origin);

// One `journalctl -o json` entry: its MESSAGE (a string, or an array of
// byte values for a message that is not UTF-8) as ParseDenialLine reads
// it; a denial not written by the bus is kForged.
RecordResult ParseJournalEntry(const nlohmann::json& entry, const BusOrigin& origin,
                               RecordedCall& ret_call);

// One line of `zelk-ac monitor --json`. A caller that ended before it was
// identified, or that the identity daemon did not name, is kUnidentified.
RecordResult ParseMonitorEntry(const nlohmann::json& entry, RecordedCall& ret_call);

// Everything read from the recordings, with what was left out and why.
struct Recording {
    std::vector<RecordedCall> calls;
    size_t unidentified = 0;
    size_t cut = 0;
    size_t forged = 0;
    size_t malformed = 0;
};

// Reads each line of in, naming it name:LINE. A journal or monitor line
// that is not a JSON object is malformed.
void ReadDenialLog(std::istream& in, const std::string& name, Recording& recording);
void ReadJournal(std::istream& in, const std::string& name, const BusOrigin& origin,
                 Recording& recording);
void ReadMonitor(std::istream& in, const std::string& name, Recording& recording);

// One line on a call: "DESTINATION PATH INTERFACE.MEMBER[ on PROPERTY_INTERFACE]".
std::string DescribeCall(const CallDescription& call);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_LEARN_RECORD_H
