// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading one configuration text or file into a fresh record, with an
// account of what went wrong. ConfigFileHelper::LoadFromJson/LoadFromFile
// turn the account into their results and log lines; tools print it.
#ifndef ZELK_CONFIG_RECORD_LOADER_H
#define ZELK_CONFIG_RECORD_LOADER_H

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/file_trust.h"
#include "config/rule_break.h"

namespace zelk {

// Bounds on what is parsed, so that a hostile file costs little time and
// memory in the process that loads it. A text or file larger than
// kMaxConfigTextSize bytes (16 MiB) is refused before it is read or
// parsed; one whose arrays and objects nest deeper than kMaxConfigNesting
// levels (the top-level value being level 1) is refused by a scan before
// the parse. Both are refused like a text the parser rejects.
constexpr size_t kMaxConfigTextSize = 16 * 1024 * 1024;
constexpr size_t kMaxConfigNesting = 128;

// Which bound on what is parsed refused a text or file.
enum class LoadLimit {
    kNone,
    kSize,     // larger than kMaxConfigTextSize
    kNesting,  // nested deeper than kMaxConfigNesting
};

enum class LoadFailure {
    kNone,          // read, converted and valid
    kUnreadable,    // the file could not be opened or read, or is too large: error, message
    kParse,         // the JSON parser refused the text, or it nests too deep: message, and where
    kNullDocument,  // the text is the JSON value null
    kConversion,    // the document does not convert into the record: message
    kInvalid,       // converted, but breaks a validity rule: broken_rule
    kUntrusted,     // others than root and the level's owner may change the file: trust_break
};

struct LoadOutcome {
    LoadFailure failure = LoadFailure::kNone;
    // The JSON library's message (kParse, kConversion), or the reason the
    // file could not be read (kUnreadable).
    std::string message;
    // errno value for kUnreadable; EINVAL when the path names something
    // other than a regular file or a directory, EFBIG for a file larger
    // than kMaxConfigTextSize.
    int error = 0;
    // For kParse: 1-based byte offset where the parser stopped (one past
    // the end for a text that ends too early), its 1-based line and column;
    // all 0 when the parser did not tell (a number out of range).
    size_t byte = 0;
    size_t line = 0;
    size_t column = 0;
    RuleBreak broken_rule;  // for kInvalid
    // For kConversion: the first member whose JSON type the record does not
    // take (FirstWrongType, record_schema.h), e.g. {"attrs.exes", "must be
    // an array of strings, is a string"}; an empty rule when the record's
    // key table names none.
    RuleBreak wrong_type;
    // For kParse and kUnreadable: the bound that refused the text, if any.
    LoadLimit limit = LoadLimit::kNone;
    TrustBreak trust_break;  // for kUntrusted
    // For an entity that converted: its attrs.dbus_read_members, when the
    // text has the key (read_members.h); a key of the wrong type is a
    // kConversion failure.
    std::optional<std::vector<std::string>> read_members;

    bool ok() const { return failure == LoadFailure::kNone; }
};

// Parses text strictly (no comments, nothing but white space after the one
// value; any value is a document, only an object converts; within the
// bounds above, a text beyond them being kParse) and converts it into a
// default-constructed record. The common case of a well-formed record is
// read without building a document; every refusal is described by the
// document path. ret_record receives that record when it
// converted (kNone, kInvalid) and is left untouched on every other failure.
// Defined for ModeData, EntityInfoData and PolicyData. Never throws for bad
// input; only memory exhaustion while describing a failure can escape.
template <class T>
LoadOutcome LoadRecordFromText(const std::string& text, T& ret_record);

// The same for the contents of a file. Only a regular file is read (a
// symbolic link to one included); anything else is kUnreadable, so that a
// FIFO or a device can neither block nor feed the reader forever.
template <class T>
LoadOutcome LoadRecordFromFile(const std::string& path, T& ret_record);

// The same for the entry name of the open folder dir_fd (AT_FDCWD: name is
// a path of its own), which saves looking the folder up again per file.
// With level_owner, the file is read as folder loading reads it: not
// through a symbolic link, and only when no one but root and level_owner
// can change it (kUntrusted otherwise, see file_trust.h).
template <class T>
LoadOutcome LoadRecordFromFileAt(int dir_fd, const char* name, T& ret_record,
                                 std::optional<uid_t> level_owner = std::nullopt);

// Reads a regular file whole into ret_text with one fstat and, for a file
// that does not change meanwhile, one read. Returns 0, or a negative errno
// value (-EISDIR for a directory, -EINVAL for anything else that is not a
// regular file, -EFBIG for one larger than kMaxConfigTextSize, told by its
// size before reading and by what is read when it grows meanwhile, -ENOMEM
// when the contents do not fit); ret_text is untouched
// on failure. The descriptor is closed on every path.
int ReadWholeFile(const std::string& path, std::string& ret_text);

// ReadWholeFile for the entry name of the open folder dir_fd (AT_FDCWD: name
// is a path of its own). With level_owner, a symbolic link is not followed
// (-ELOOP), and a regular file that others than root and level_owner can
// change is not read: -EPERM, with ret_broken (when not null) telling why.
int ReadWholeFileAt(int dir_fd, const char* name, std::string& ret_text,
                    std::optional<uid_t> level_owner = std::nullopt,
                    TrustBreak* ret_broken = nullptr);

}  // namespace zelk

#endif  // ZELK_CONFIG_RECORD_LOADER_H
