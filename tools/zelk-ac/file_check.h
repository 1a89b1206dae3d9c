// SPDX-License-Identifier: LGPL-2.1-or-later
// One configuration file checked on its own, as the library reads it: why
// the library refuses it, and what in it the library ignores.
#ifndef ZELK_TOOL_FILE_CHECK_H
#define ZELK_TOOL_FILE_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

namespace zelk::tool {

enum class Severity { kError, kWarning };

struct FileProblem {
    Severity severity = Severity::kError;
    const char* kind = "";  // "syntax", "conversion", "unknown-key", ...
    std::string field;      // e.g. "attrs.exes"; empty for the whole file
    std::string message;    // starts with the field when there is one
    size_t line = 0;        // for JSON syntax errors, 1-based; 0 when unknown
    size_t column = 0;
};

// Reads path into ret_record as the library's folder loader would.
// Errors: why the library skips the file (it cannot be read, is not strict
// JSON, does not convert - naming the field that has the wrong type - or
// breaks its record's validity rule); each says that the file is not
// loaded. Warnings: unknown keys and fields no decision reads.
// ret_loaded tells whether the library takes the record (then ret_record
// holds it). Defined for EntityInfoData, ModeData and PolicyData.
template <class T>
std::vector<FileProblem> CheckRecordFile(const std::string& path, T& ret_record, bool& ret_loaded);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_FILE_CHECK_H
