// SPDX-License-Identifier: LGPL-2.1-or-later
#include "file_check.h"

#include <nlohmann/json.hpp>

#include "config/config_records.h"
#include "config/record_loader.h"
#include "output.h"
#include "record_schema.h"

namespace zelk::tool {
namespace {

// These overloads are chosen by the template's record type, giving each record its word and its
// key-table kind.
const char* RecordName(const EntityInfoData&) { return "entity"; }
const char* RecordName(const ModeData&) { return "mode"; }
const char* RecordName(const PolicyData&) { return "policy"; }
RecordKind KindOf(const EntityInfoData&) { return RecordKind::kEntity; }
RecordKind KindOf(const ModeData&) { return RecordKind::kMode; }
RecordKind KindOf(const PolicyData&) { return RecordKind::kPolicy; }

// Appended to every error message, because any error means the library skips the file.
constexpr char kSkipped[] = "; the file is not loaded";

FileProblem Problem(Severity severity, const char* kind, std::string field, std::string message) {
    FileProblem problem;
    problem.severity = severity;
    problem.kind = kind;
    problem.field = std::move(field);
    problem.message = std::move(message);
    return problem;
}

// The file's document, for a file the library's parser accepted; null when
// it cannot be read again.
nlohmann::json Document(const std::string& path) {
    std::string text;
    if (ReadWholeFile(path, text) != 0) return nullptr;
    // Parsing with exceptions turned off yields a discarded value on bad input, which is mapped to
    // null below.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    return document.is_discarded() ? nlohmann::json(nullptr) : document;
}

// What the key table says about the document: type errors when the
// library could not convert it, otherwise what it ignores.
void CheckKeys(RecordKind kind, const nlohmann::json& document, bool converted,
               std::vector<FileProblem>& problems) {
    for (SchemaIssue& issue : CheckDocument(kind, document)) {
        switch (issue.kind) {
            // Type issues are reported only when the library failed to convert the document.
            // Unknown and unread keys are reported as warnings only when it succeeded.
            case SchemaIssue::Kind::kType:
                if (!converted) {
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

template <class T>
std::vector<FileProblem> CheckRecordFile(const std::string& path, T& ret_record, bool& ret_loaded) {
    std::vector<FileProblem> problems;
    T record;
    // record is a local object, so the caller's ret_record is left untouched unless loading
    // succeeds.
    const LoadOutcome outcome = LoadRecordFromFile(path, record);
    ret_loaded = outcome.ok();
    switch (outcome.failure) {
        case LoadFailure::kNone:
        // kNone and kInvalid both mean the document converted. Invalid adds the broken rule as
        // "FIELD RULE; the file is not loaded".
        case LoadFailure::kInvalid:
            if (!outcome.ok()) {
                problems.push_back(
                    Problem(Severity::kError, "invalid-record", outcome.broken_rule.field,
                            outcome.broken_rule.field + " " + outcome.broken_rule.rule + kSkipped));
            }
            // The key check runs even for an invalid record, so its unknown-key warnings still
            // appear.
            CheckKeys(KindOf(record), Document(path), true, problems);
            break;
        case LoadFailure::kUnreadable:
            problems.push_back(Problem(Severity::kError, "unreadable", "",
                                       "cannot be read: " + outcome.message + kSkipped));
            break;
        case LoadFailure::kParse: {
            FileProblem problem =
                Problem(Severity::kError, "syntax", "",
                        "not strict JSON: " + WithoutJsonTag(outcome.message) + kSkipped);
            // Only syntax errors carry a line and column.
            problem.line = outcome.line;
            problem.column = outcome.column;
            problems.push_back(std::move(problem));
            break;
        }
        case LoadFailure::kNullDocument:
            problems.push_back(Problem(Severity::kError, "null-document", "",
                                       std::string("the document is null, not a ") +
                                           RecordName(record) + " object" + kSkipped));
            break;
        case LoadFailure::kConversion: {
            // The count taken before lets the code tell whether the key table explained the failed
            // conversion.
            const size_t before = problems.size();
            CheckKeys(KindOf(record), Document(path), false, problems);
            if (problems.size() == before) {  // the table found nothing: the library's words
                problems.push_back(Problem(Severity::kError, "conversion", "",
                                           std::string("not a ") + RecordName(record) +
                                               " record: " + WithoutJsonTag(outcome.message) +
                                               kSkipped));
            }
            break;
        }
    }
    if (ret_loaded) ret_record = std::move(record);
    return problems;
}

// Explicit instantiations, since the template is defined only in this file; these three record
// types are the only ones that link.
template std::vector<FileProblem> CheckRecordFile(const std::string&, EntityInfoData&, bool&);
template std::vector<FileProblem> CheckRecordFile(const std::string&, ModeData&, bool&);
template std::vector<FileProblem> CheckRecordFile(const std::string&, PolicyData&, bool&);

}  // namespace zelk::tool
