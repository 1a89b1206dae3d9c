// SPDX-License-Identifier: LGPL-2.1-or-later
#include "learn_record.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "common/string_util.h"

namespace zelk::tool {
namespace {

// The enforce and audit markers open a denial line. The other markers are matched inside the
// reason text; kAppIdField has spaces around its '='.
constexpr std::string_view kEnforceMarker = "Rejected by zelk-ac: ";
constexpr std::string_view kAuditMarker = "Would be rejected by zelk-ac (audit mode): ";
constexpr std::string_view kUnidentifiedNote = " (caller unidentified: ";
constexpr std::string_view kReasonStart = "caller exe=";
constexpr std::string_view kAppIdField = ", quorvaneApplicationId = ";
constexpr std::string_view kRequestField = ", request_perm=";
// The denial log writes a missing field bare, without quotes.
constexpr std::string_view kUnset = "(unset)";

// A field's value: text (nullopt for a field the log wrote as unset), and
// whether the log cut it.
struct Field {
    // text is nullopt only for a bare (unset); a quoted empty string gives an empty text.
    std::optional<std::string> text;
    bool cut = false;
};

// The key=value fields after the marker. False when the text is not in
// the denial log's form.
bool SplitFields(std::string_view text, std::map<std::string, Field>& ret_fields) {
    // Fields are built in a local map and handed over only on success, so ret_fields is untouched
    // when this returns false. Example: sender=":1.5" uid=1000 path=(unset) gives sender ":1.5",
    // uid "1000" and path with no text.
    std::map<std::string, Field> fields;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // The key runs to the next '='. A key that is empty or holds a space means the text is not
        // in field form.
        const size_t equals = text.find('=', i);
        if (equals == std::string_view::npos) return false;
        const std::string key(text.substr(i, equals - i));
        if (key.empty() || key.find(' ') != std::string::npos) return false;
        i = equals + 1;
        Field field;
        if (i < text.size() && text[i] == '"') {
            // The value ends at the next quote. The text between is read back with
            // UnescapePrintable, and a failure there makes the line malformed.
            const size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            std::string value;
            if (!UnescapePrintable(text.substr(i + 1, close - i - 1), value)) return false;
            field.text = std::move(value);
            i = close + 1;
            // Three dots right after the closing quote mark the value as cut by the log.
            if (text.substr(i, 3) == "...") {
                field.cut = true;
                i += 3;
            }
        } else {
            // A bare value runs to the next space or to the end of the text.
            const size_t end = std::min(text.find(' ', i), text.size());
            const std::string_view bare = text.substr(i, end - i);
            if (bare != kUnset) field.text = std::string(bare);
            i = end;
        }
        // A key written twice keeps its last value.
        fields[key] = std::move(field);
    }
    ret_fields = std::move(fields);
    return true;
}

// The caller named by the library's reason text.
RecordResult ReadReason(const std::string& reason, CallerIdentity& ret_caller) {
    // Both the host's unidentified note and a reason that does not open with "caller exe=" count
    // as unidentified, not malformed.
    if (reason.find(kUnidentifiedNote) != std::string::npos) return RecordResult::kUnidentified;
    if (!StartsWith(reason, kReasonStart)) return RecordResult::kUnidentified;
    // rfind takes the last ", request_perm=", so the same text inside the exe path does not end
    // the body early. The bound check keeps the body's length from going negative.
    const size_t request = reason.rfind(kRequestField);
    if (request == std::string::npos || request < kReasonStart.size()) {
        return RecordResult::kMalformed;
    }
    const std::string_view body =
        std::string_view(reason).substr(kReasonStart.size(), request - kReasonStart.size());
    std::string_view exe = body;
    std::string_view app_id;
    // Example: the body "/usr/bin/foo, quorvaneApplicationId = org.a" splits into exe
    // "/usr/bin/foo" and app id "org.a". Without the field, the whole body is the exe and the app
    // id is empty.
    if (const size_t at = body.rfind(kAppIdField); at != std::string_view::npos) {
        exe = body.substr(0, at);
        app_id = body.substr(at + kAppIdField.size());
    }
    CallerIdentity caller;
    if (!UnescapePrintable(exe, caller.exe) || !UnescapePrintable(app_id, caller.app_id)) {
        return RecordResult::kMalformed;
    }
    // With neither identity there is nothing to name a subject by.
    if (caller.exe.empty() && caller.app_id.empty()) return RecordResult::kUnidentified;
    ret_caller = std::move(caller);
    return RecordResult::kCall;
}

// A missing key and a value of any other JSON type both give nullopt.
std::optional<std::string> StringOrNull(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A journal field as text: a string, or the array of byte values the
// journal writes for one that is not UTF-8.
std::optional<std::string> JournalText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_array()) return std::nullopt;
    std::string text;
    for (const nlohmann::json& byte : value) {
        // Each element must be an integer from 0 to 255, e.g. [104, 105] gives "hi". Any other
        // element makes the whole message unreadable.
        if (!byte.is_number_integer() || byte.get<int64_t>() < 0 || byte.get<int64_t>() > 0xff) {
            return std::nullopt;
        }
        text += static_cast<char>(byte.get<int64_t>());
    }
    return text;
}

// kNotACall is dropped without a count. The call is moved in only for kCall, the one result for
// which the parser filled it.
void Count(RecordResult result, RecordedCall&& call, Recording& recording) {
    switch (result) {
        case RecordResult::kNotACall:
            break;
        case RecordResult::kCall:
            recording.calls.push_back(std::move(call));
            break;
        case RecordResult::kUnidentified:
            ++recording.unidentified;
            break;
        case RecordResult::kCut:
            ++recording.cut;
            break;
        case RecordResult::kForged:
            ++recording.forged;
            break;
        case RecordResult::kMalformed:
            ++recording.malformed;
            break;
    }
}

template <class ParseLine>
void ReadLines(std::istream& in, const std::string& name, Recording& recording,
               ParseLine parse_line) {
    std::string line;
    // Line numbers start at 1. origin is set after parsing, on every line, so the parser cannot
    // change it.
    for (size_t number = 1; std::getline(in, line); ++number) {
        RecordedCall call;
        const RecordResult result = parse_line(line, call);
        call.origin = name + ':' + std::to_string(number);
        Count(result, std::move(call), recording);
    }
}

// A JSON object per line; an empty line is nothing.
template <class ParseEntry>
void ReadJsonLines(std::istream& in, const std::string& name, Recording& recording,
                   ParseEntry parse_entry) {
    ReadLines(in, name, recording, [&parse_entry](const std::string& line, RecordedCall& call) {
        // Lines holding only spaces, tabs or carriage returns count as no call.
        if (line.find_first_not_of(" \t\r") == std::string::npos) return RecordResult::kNotACall;
        // With exceptions off, bad JSON yields a discarded value, which is not an object. Bad JSON
        // and valid non-object JSON therefore both count as malformed.
        const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (!entry.is_object()) return RecordResult::kMalformed;
        return parse_entry(entry, call);
    });
}

}  // namespace

RecordResult ParseDenialLine(std::string_view line, RecordedCall& ret_call) {
    // The enforce marker is looked for first, and the audit marker only when it is absent.
    // Whatever precedes the marker, such as a log prefix, is ignored.
    size_t at = line.find(kEnforceMarker);
    size_t marker = kEnforceMarker.size();
    if (at == std::string_view::npos) {
        at = line.find(kAuditMarker);
        marker = kAuditMarker.size();
    }
    if (at == std::string_view::npos) return RecordResult::kNotACall;
    std::map<std::string, Field> fields;
    if (!SplitFields(line.substr(at + marker), fields)) return RecordResult::kMalformed;
    // A line carrying a left_out field is not counted at all.
    if (fields.count("left_out") != 0) return RecordResult::kNotACall;
    // These three must be present and not (unset). This runs before the cut check, so a line
    // missing one is malformed even when it is also cut.
    for (const char* required : {"destination", "member", "reason"}) {
        auto it = fields.find(required);
        if (it == fields.end() || !it->second.text) return RecordResult::kMalformed;
    }
    for (const auto& [key, field] : fields) {
        if (field.cut) return RecordResult::kCut;
    }
    RecordedCall call;
    // The caller is read first. On any result but kCall, that result is returned and ret_call is
    // untouched.
    const RecordResult identified = ReadReason(*fields["reason"].text, call.caller);
    if (identified != RecordResult::kCall) return identified;
    call.call.destination = fields["destination"].text;
    // operator[] inserts an empty Field for an absent key, so an absent path, interface or
    // property_interface reads as nullopt, the same as (unset).
    call.call.path = fields["path"].text;
    call.call.interface = fields["interface"].text;
    call.call.member = fields["member"].text;
    call.call.property_interface = fields["property_interface"].text;
    ret_call = std::move(call);
    return RecordResult::kCall;
}

bool IsFromBus(const nlohmann::json& entry, const BusOrigin& origin) {
    // All three fields must be strings. The uid is compared as text against origin.uids, so an
    // empty uids list matches no entry.
    const std::optional<std::string> unit = StringOrNull(entry, "_SYSTEMD_UNIT");
    const std::optional<std::string> comm = StringOrNull(entry, "_COMM");
    const std::optional<std::string> uid = StringOrNull(entry, "_UID");
    if (!unit || !comm || !uid) return false;
    if (*unit != origin.unit || *comm != origin.comm) return false;
    return std::find(origin.uids.begin(), origin.uids.end(), *uid) != origin.uids.end();
}

RecordResult ParseJournalEntry(const nlohmann::json& entry, const BusOrigin& origin,
                               RecordedCall& ret_call) {
    auto message = entry.find("MESSAGE");
    if (message == entry.end()) return RecordResult::kNotACall;
    const std::optional<std::string> text = JournalText(*message);
    if (!text) return RecordResult::kMalformed;
    RecordedCall call;
    const RecordResult result = ParseDenialLine(*text, call);
    // The origin is checked only for messages shaped like denials, so ordinary messages of other
    // processes stay kNotACall. A denial-shaped message from elsewhere, even a cut, malformed or
    // unidentified one, is kForged.
    if (result == RecordResult::kNotACall) return result;
    if (!IsFromBus(entry, origin)) return RecordResult::kForged;
    if (result == RecordResult::kCall) ret_call = std::move(call);
    return result;
}

RecordResult ParseMonitorEntry(const nlohmann::json& entry, RecordedCall& ret_call) {
    const std::optional<std::string> exe = StringOrNull(entry, "exe");
    const std::optional<std::string> app_id = StringOrNull(entry, "app_id");
    const std::optional<std::string> source = StringOrNull(entry, "identity_source");
    const auto result = entry.find("identity_result");
    // exe, app_id and identity_source must be strings even when empty, and identity_result must be
    // an integer.
    if (!exe || !app_id || !source || result == entry.end() || !result->is_number_integer()) {
        return RecordResult::kMalformed;
    }
    RecordedCall call;
    call.call.destination = StringOrNull(entry, "destination");
    call.call.path = StringOrNull(entry, "path");
    call.call.interface = StringOrNull(entry, "interface");
    call.call.member = StringOrNull(entry, "member");
    call.call.property_interface = StringOrNull(entry, "property_interface");
    if (!call.call.destination || !call.call.member) return RecordResult::kMalformed;
    // Non-string names are skipped, and a missing or non-array recipient_names leaves the list
    // empty.
    if (auto names = entry.find("recipient_names"); names != entry.end() && names->is_array()) {
        for (const nlohmann::json& name : *names) {
            if (name.is_string()) call.call.recipient_names.push_back(name.get<std::string>());
        }
    }
    // The identity checks come after the structural ones, so an entry that is both malformed and
    // unidentified counts as malformed. A caller-gone source, any nonzero identity_result, or both
    // identities empty makes the entry unidentified.
    if (*source == "caller-gone" || result->get<int64_t>() != 0 ||
        (exe->empty() && app_id->empty())) {
        return RecordResult::kUnidentified;
    }
    call.caller.exe = *exe;
    call.caller.app_id = *app_id;
    ret_call = std::move(call);
    return RecordResult::kCall;
}

void ReadDenialLog(std::istream& in, const std::string& name, Recording& recording) {
    ReadLines(in, name, recording, [](const std::string& line, RecordedCall& call) {
        return ParseDenialLine(line, call);
    });
}

void ReadJournal(std::istream& in, const std::string& name, const BusOrigin& origin,
                 Recording& recording) {
    ReadJsonLines(in, name, recording, [&origin](const nlohmann::json& entry, RecordedCall& call) {
        return ParseJournalEntry(entry, origin, call);
    });
}

void ReadMonitor(std::istream& in, const std::string& name, Recording& recording) {
    ReadJsonLines(in, name, recording, ParseMonitorEntry);
}

std::string DescribeCall(const CallDescription& call) {
    // Example: destination "org.a", path "/o", interface "org.a.I", member "Get" and property
    // interface "org.b" give "org.a /o org.a.I.Get on org.b". Without an interface the member
    // stands alone, and a missing destination, path or member shows "(none)".
    std::string text = Printable(call.destination.value_or("(none)")) + ' ' +
                       Printable(call.path.value_or("(none)")) + ' ';
    if (call.interface) text += Printable(*call.interface) + '.';
    text += Printable(call.member.value_or("(none)"));
    if (call.property_interface) text += " on " + Printable(*call.property_interface);
    return text;
}

}  // namespace zelk::tool
