// SPDX-License-Identifier: LGPL-2.1-or-later
// One configuration file checked on its own, as the library reads it: why
// loading refuses it, in words a person can act on, and what in it loading
// ignores. Loading gives the refusal as the reason it lists the file under
// (ConfigLevels::refused); the admin tool's lint shows the same words.
#ifndef ZELK_CONFIG_FILE_CHECK_H
#define ZELK_CONFIG_FILE_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

#include "config/record_loader.h"
#include "config/record_schema.h"

namespace zelk {

enum class Severity { kError, kWarning };

struct FileProblem {
    Severity severity = Severity::kError;
    const char* kind = "";  // "syntax", "conversion", "unknown-key", ...
    std::string field;      // e.g. "attrs.exes"; empty for the whole file
    std::string message;    // starts with the field when there is one
    size_t line = 0;        // for JSON syntax errors, 1-based; 0 when unknown
    size_t column = 0;
};

// Why loading refuses a file whose reading as a record of kind ended in
// outcome (not ok()): an error of the kind "unreadable", "too-large",
// "syntax", "nesting", "null-document", "conversion" (naming the member of
// the wrong type where the record's key table finds it) or
// "invalid-record" (naming the field), with a message that ends in "; the
// file is not loaded", and the line and column where the parser stopped.
FileProblem DescribeRefusal(RecordKind kind, const LoadOutcome& outcome);

// A refusal as one line: its message, after "line L, column C: " when it
// has a place.
std::string RefusalReason(const FileProblem& refusal);

// Reads path into ret_record as folder loading would. Errors: why loading
// refuses the file (DescribeRefusal; for a record that does not convert,
// every member of the wrong type). Warnings: unknown keys and fields no
// decision reads. ret_loaded tells whether loading takes the record (then
// ret_record holds it). Defined for EntityInfoData, ModeData and
// PolicyData.
template <class T>
std::vector<FileProblem> CheckRecordFile(const std::string& path, T& ret_record, bool& ret_loaded);

}  // namespace zelk

#endif  // ZELK_CONFIG_FILE_CHECK_H
