// SPDX-License-Identifier: LGPL-2.1-or-later
// One configuration file checked on its own, as the library reads it: why
// loading refuses it, in words a person can act on, and what in it loading
// ignores. Loading gives the refusal as the reason it lists the file under
// (ConfigLevels::refused); the admin tool's lint shows the same words.
#ifndef ZELK_CONFIG_FILE_CHECK_H
#define ZELK_CONFIG_FILE_CHECK_H

#include <sys/types.h>

#include <cstddef>
#include <optional>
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

// Why loading refuses the file at path whose reading as a record of kind
// ended in outcome (not ok()): an error of the kind "unreadable",
// "too-large", "syntax", "nesting", "null-document", "conversion" (naming
// the member of the wrong type where the record's key table finds it),
// "invalid-record" (naming the field), "permissions" or "ownership" (with
// the commands that fix it), with a message that ends in "; the file is
// not loaded", and the line and column where the parser stopped.
FileProblem DescribeRefusal(RecordKind kind, const LoadOutcome& outcome, const std::string& path);

// A refusal as one line: its message, after "line L, column C: " when it
// has a place.
std::string RefusalReason(const FileProblem& refusal);

// Why nothing below a folder that cannot be opened or listed (error, a
// negative errno value) is loaded.
std::string UnreadableFolderMessage(int error);

// Reads the entry name of the open folder dir_fd, named path, into
// ret_record as folder loading does for a level whose root level_owner
// owns (LoadRecordFromFileAt). Errors: why loading refuses the file
// (DescribeRefusal; for a record that does not convert, every member of
// the wrong type). Warnings: unknown keys and fields no decision reads.
// ret_loaded tells whether loading takes the record (then ret_record holds
// it). Defined for EntityInfoData, ModeData and PolicyData.
template <class T>
std::vector<FileProblem> CheckRecordFile(int dir_fd, const char* name, const std::string& path,
                                         std::optional<uid_t> level_owner, T& ret_record,
                                         bool& ret_loaded);

}  // namespace zelk

#endif  // ZELK_CONFIG_FILE_CHECK_H
