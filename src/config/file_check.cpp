// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/file_check.h"

#include <nlohmann/json.hpp>

#include <cstring>

#include "common/string_util.h"
#include "config/config_records.h"
#include "config/file_trust.h"

namespace zelk {
namespace {

// Ending of every error message built in this file, so each refusal reads as one sentence that
// says the file is skipped. The trust refusal gets the same ending from TrustBreakMessage with
// folder false. Warnings never get it.
constexpr char kSkipped[] = "; the file is not loaded";

// line and column stay 0 here. Only the parse case of DescribeRefusal sets them, so every other
// problem prints without a "line L, column C: " prefix in RefusalReason.
FileProblem Problem(Severity severity, const char* kind, std::string field, std::string message) {
    FileProblem problem;
    problem.severity = severity;
    problem.kind = kind;
    problem.field = std::move(field);
    problem.message = std::move(message);
    return problem;
}

// The JSON library's message without its "[json.exception.NAME] " tag.
std::string WithoutJsonTag(const std::string& message) {
    // Example: "[json.exception.X] bad value" becomes "bad value": find locates the closing "] ",
    // and substr(end + 2) drops the tag and the space. A message without the tag, or without "] ",
    // comes back unchanged.
    if (StartsWith(message, "[json.exception.")) {
        const size_t end = message.find("] ");
        if (end != std::string::npos) return message.substr(end + 2);
    }
    return message;
}

// The file's document, for a file the library's parser accepted; null when
// it cannot be read again.
nlohmann::json Document(int dir_fd, const char* name) {
    std::string text;
    // The file is read a second time, apart from the load that judged it. A failed read gives a
    // null document instead of an error.
    if (ReadWholeFileAt(dir_fd, name, text) != 0) return nullptr;
    // With exceptions off, a syntax error yields a discarded value rather than throwing. That
    // value is mapped to null, so callers see one "no document" value.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    return document.is_discarded() ? nlohmann::json(nullptr) : document;
}

// What the key table says about the document: type errors when the
// library could not convert it, otherwise what it ignores.
void CheckKeys(RecordKind kind, const nlohmann::json& document, bool converted,
               std::vector<FileProblem>& problems) {
    // Issues are filtered by whether conversion succeeded. Type issues are kept only when it
    // failed, because they explain the refusal. Unknown-key and unread-field warnings are kept
    // only when it succeeded. issue is a non-const reference so that messages can be moved out.
    for (SchemaIssue& issue : CheckDocument(kind, document)) {
        switch (issue.kind) {
            case SchemaIssue::Kind::kType:
                if (!converted) {
                    // A type issue is a refusal, not a warning, so its message gets the kSkipped
                    // ending like the other errors.
                    problems.push_back(Problem(Severity::kError, "conversion", issue.field,
                                               issue.message + kSkipped));
                }
                break;
            case SchemaIssue::Kind::kUnknownKey:
                if (converted) {
                    problems.push_back(Problem(Severity::kWarning, "unknown-key", issue.field,
                                               std::move(issue.message)));
                }
                break;
            case SchemaIssue::Kind::kUnread:
                if (converted) {
                    problems.push_back(Problem(Severity::kWarning, "unread-field", issue.field,
                                               std::move(issue.message)));
                }
                break;
        }
    }
}

}  // namespace

// Each failure maps to one error. kNone, and any value the switch does not name, falls through to
// the generic "unreadable" problem at the end.
FileProblem DescribeRefusal(RecordKind kind, const LoadOutcome& outcome, const std::string& path) {
    switch (outcome.failure) {
        case LoadFailure::kNone:
            break;
        case LoadFailure::kUnreadable:
            // A file refused for its size before parsing is told apart from one that cannot be
            // read at all.
            if (outcome.limit == LoadLimit::kSize) {
                return Problem(Severity::kError, "too-large", "",
                               "too large: " + outcome.message + kSkipped);
            }
            return Problem(Severity::kError, "unreadable", "",
                           "cannot be read: " + outcome.message + kSkipped);
        case LoadFailure::kParse: {
            // Limits are tested before syntax: a parse stopped by the nesting limit, then by the
            // size limit, is reported as that limit. Only the plain syntax case strips the JSON
            // library's tag from the message.
            FileProblem problem =
                outcome.limit == LoadLimit::kNesting
                    ? Problem(Severity::kError, "nesting", "",
                              "nested too deeply: " + outcome.message + kSkipped)
                : outcome.limit == LoadLimit::kSize
                    ? Problem(Severity::kError, "too-large", "",
                              "too large: " + outcome.message + kSkipped)
                    : Problem(Severity::kError, "syntax", "",
                              "not strict JSON: " + WithoutJsonTag(outcome.message) + kSkipped);
            // Only parse failures carry a place; RefusalReason puts it in front of the message.
            problem.line = outcome.line;
            problem.column = outcome.column;
            return problem;
        }
        case LoadFailure::kNullDocument:
            return Problem(Severity::kError, "null-document", "",
                           std::string("the document is null, not a ") + RecordName(kind) +
                               " object" + kSkipped);
        case LoadFailure::kConversion: {
            const RuleBreak& wrong = outcome.wrong_type;
            // With a known rule, the message starts with the field, e.g. "attrs.exes: <rule>; the
            // file is not loaded". An empty field means the whole document has the wrong type.
            // Without a rule, the library's message is used instead.
            if (!wrong.rule.empty()) {
                return Problem(Severity::kError, "conversion", wrong.field,
                               (wrong.field.empty() ? std::string("the document") : wrong.field) +
                                   ": " + wrong.rule + kSkipped);
            }
            return Problem(Severity::kError, "conversion", "",
                           std::string("not a ") + RecordName(kind) +
                               " record: " + WithoutJsonTag(outcome.message) + kSkipped);
        }
        case LoadFailure::kInvalid:
            // The message begins with the field and then its broken rule, matching the header's
            // promise that messages start with the field.
            return Problem(Severity::kError, "invalid-record", outcome.broken_rule.field,
                           outcome.broken_rule.field + " " + outcome.broken_rule.rule + kSkipped);
        case LoadFailure::kUntrusted:
            // The kind is "ownership" or "permissions", and the message names the chown or chmod
            // commands for path.
            return Problem(Severity::kError, TrustBreakKind(outcome.trust_break), "",
                           TrustBreakMessage(outcome.trust_break, path, false));
    }
    // Reached for kNone and for any failure value not handled above.
    return Problem(Severity::kError, "unreadable", "", std::string("not loaded") + kSkipped);
}

std::string RefusalReason(const FileProblem& refusal) {
    if (refusal.line == 0) return refusal.message;
    return "line " + std::to_string(refusal.line) + ", column " + std::to_string(refusal.column) +
           ": " + refusal.message;
}

std::string UnreadableFolderMessage(int error) {
    // error is a negative errno, so it is negated for strerror, e.g. -EACCES gives the text for
    // EACCES.
    return std::string("folder cannot be read (") + std::strerror(-error) +
           "): its files are not loaded";
}

template <class T>
std::vector<FileProblem> CheckRecordFile(int dir_fd, const char* name, const std::string& path,
                                         std::optional<uid_t> level_owner, T& ret_record,
                                         bool& ret_loaded) {
    std::vector<FileProblem> problems;
    // Loading goes into a local record, so ret_record is touched only when loading takes it.
    T record;
    const LoadOutcome outcome = LoadRecordFromFileAt(dir_fd, name, record, level_owner);
    ret_loaded = outcome.ok();
    switch (outcome.failure) {
        case LoadFailure::kNone:
        case LoadFailure::kInvalid:
            // For kNone and kInvalid the document converted. When the outcome is still not ok, the
            // refusal goes first and the key warnings follow it.
            if (!outcome.ok()) problems.push_back(DescribeRefusal(KindOf(record), outcome, path));
            CheckKeys(KindOf(record), Document(dir_fd, name), true, problems);
            break;
        case LoadFailure::kConversion:
            // Every member of the wrong type, the first being the one the
            // refusal names.
            CheckKeys(KindOf(record), Document(dir_fd, name), false, problems);
            // The key table may find no type issue, or the document may not be read again. In
            // either case the outcome's single refusal is reported instead.
            if (problems.empty()) {
                problems.push_back(DescribeRefusal(KindOf(record), outcome, path));
            }
            break;
        default:
            // Unreadable, parse, null-document and untrusted failures leave no converted document
            // to check keys against, so only the refusal is reported.
            problems.push_back(DescribeRefusal(KindOf(record), outcome, path));
            break;
    }
    if (ret_loaded) ret_record = std::move(record);
    return problems;
}

// The template is defined only in this file. These instantiations are the only types other files
// can link against.
template std::vector<FileProblem> CheckRecordFile(int, const char*, const std::string&,
                                                  std::optional<uid_t>, EntityInfoData&, bool&);
template std::vector<FileProblem> CheckRecordFile(int, const char*, const std::string&,
                                                  std::optional<uid_t>, ModeData&, bool&);
template std::vector<FileProblem> CheckRecordFile(int, const char*, const std::string&,
                                                  std::optional<uid_t>, PolicyData&, bool&);

}  // namespace zelk
