// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/record_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "common/owned_fd.h"
#include "config/config_records.h"
#include "config/read_members.h"
#include "config/record_parser.h"
#include "config/record_schema.h"

namespace zelk {
namespace {

// Line and column (both 1-based) of the byte at the 1-based offset `byte`;
// an offset past the end names the position just after the last byte.
void LocateByte(const std::string& text, size_t byte, LoadOutcome& outcome) {
    size_t index = byte == 0 ? 0 : byte - 1;
    if (index > text.size()) index = text.size();
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < index; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    outcome.byte = byte;
    outcome.line = line;
    outcome.column = index - line_start + 1;
}

LoadOutcome Failure(LoadFailure failure, const std::string& message,
                    LoadLimit limit = LoadLimit::kNone) {
    LoadOutcome outcome;
    outcome.failure = failure;
    outcome.message = message;
    outcome.limit = limit;
    return outcome;
}

// Offset of the first "[" or "{" outside strings that opens a level deeper
// than kMaxConfigNesting, or npos. Exact for valid JSON, which is all the
// parser accepts; on other text it may refuse what the parser would refuse
// anyway.
size_t FindTooDeepNesting(const std::string& text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > kMaxConfigNesting) return i;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::string::npos;
}

std::string TooDeepMessage() {
    return "arrays and objects nest deeper than " + std::to_string(kMaxConfigNesting) + " levels";
}

std::string TooLargeMessage(const char* what) {
    return std::string(what) + " is larger than the limit of " +
           std::to_string(kMaxConfigTextSize) + " bytes";
}

// Hands a converted record out, with the first validity rule it breaks.
template <class T>
LoadOutcome Checked(T&& record, T& ret_record) {
    ret_record = std::move(record);
    LoadOutcome outcome;
    if (RuleCheck broken = FirstBrokenRule(ret_record)) {
        outcome.failure = LoadFailure::kInvalid;
        outcome.broken_rule = std::move(*broken);
    }
    return outcome;
}

// Whether a record read without a document needs the document after all:
// an entity whose text may hold attrs.dbus_read_members, which the record
// has no room for.
template <class T>
bool MayHoldReadMembers(const T&, const std::string& text) {
    return std::is_same_v<T, EntityInfoData> && zelk::MayHoldReadMembers(text);
}

}  // namespace

template <class T>
LoadOutcome LoadRecordFromText(const std::string& text, T& ret_record) {
    if (text.size() > kMaxConfigTextSize) {
        return Failure(LoadFailure::kParse, TooLargeMessage("the text"), LoadLimit::kSize);
    }
    // Well-formed records are read without a document, and that reading
    // stops at the depth limit itself; other texts get the scan that finds
    // where they nest too deep before the JSON parser sees them.
    DirectParse direct;
    {
        T record;
        direct = ParseRecordDirectly(text, record);
        // A NUL byte is refused below, however the text reads.
        if (direct == DirectParse::kRecord && text.find('\0') == std::string::npos) {
            if (!MayHoldReadMembers(record, text)) return Checked(std::move(record), ret_record);
        }
    }
    if (size_t deep = FindTooDeepNesting(text); deep != std::string::npos) {
        LoadOutcome outcome = Failure(LoadFailure::kParse, TooDeepMessage(), LoadLimit::kNesting);
        LocateByte(text, deep + 1, outcome);
        return outcome;
    }
    if (direct == DirectParse::kTooDeep) {
        return Failure(LoadFailure::kParse, TooDeepMessage(), LoadLimit::kNesting);
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true,
                                         /*ignore_comments=*/false);
    } catch (const nlohmann::json::parse_error& e) {
        LoadOutcome outcome = Failure(LoadFailure::kParse, e.what());
        LocateByte(text, e.byte, outcome);
        return outcome;
    } catch (const std::exception& e) {
        // A number too large for a double, or memory exhaustion.
        return Failure(LoadFailure::kParse, e.what());
    }
    // The parser takes a NUL byte outside a string for the end of the input
    // and would ignore whatever follows it; only white space may follow the
    // value, so such a text is refused like any other trailing content.
    if (size_t nul = text.find('\0'); nul != std::string::npos) {
        LoadOutcome outcome =
            Failure(LoadFailure::kParse, "unexpected NUL byte after the JSON value");
        LocateByte(text, nul + 1, outcome);
        return outcome;
    }
    if (document.is_null()) return Failure(LoadFailure::kNullDocument, "document is null");

    T record;
    try {
        from_json(document, record);
    } catch (const std::exception& e) {
        LoadOutcome outcome = Failure(LoadFailure::kConversion, e.what());
        outcome.wrong_type = FirstWrongType(KindOf(record), document);
        return outcome;
    } catch (...) {
        return Failure(LoadFailure::kConversion, "unknown exception");
    }
    if constexpr (std::is_same_v<T, EntityInfoData>) {
        ReadMembersRead read = ReadMembersFromDocument(document);
        if (read.wrong_type) {
            LoadOutcome outcome =
                Failure(LoadFailure::kConversion,
                        std::string("attrs.") + kReadMembersKey + " must be an array of strings");
            outcome.wrong_type = FirstWrongType(KindOf(record), document);
            return outcome;
        }
        LoadOutcome outcome = Checked(std::move(record), ret_record);
        outcome.read_members = std::move(read.members);
        return outcome;
    }
    return Checked(std::move(record), ret_record);
}

template <class T>
LoadOutcome LoadRecordFromFile(const std::string& path, T& ret_record) {
    return LoadRecordFromFileAt(AT_FDCWD, path.c_str(), ret_record);
}

template <class T>
LoadOutcome LoadRecordFromFileAt(int dir_fd, const char* name, T& ret_record,
                                 std::optional<uid_t> level_owner) {
    std::string text;
    TrustBreak broken;
    if (int result = ReadWholeFileAt(dir_fd, name, text, level_owner, &broken); result < 0) {
        if (broken.broken()) {
            LoadOutcome outcome = Failure(LoadFailure::kUntrusted, "others may change the file");
            outcome.trust_break = broken;
            outcome.error = -result;
            return outcome;
        }
        LoadOutcome outcome = Failure(LoadFailure::kUnreadable,
                                      result == -EINVAL  ? "not a regular file"
                                      : result == -EFBIG ? TooLargeMessage("the file")
                                                         : std::strerror(-result),
                                      result == -EFBIG ? LoadLimit::kSize : LoadLimit::kNone);
        outcome.error = -result;
        return outcome;
    }
    return LoadRecordFromText(text, ret_record);
}

int ReadWholeFile(const std::string& path, std::string& ret_text) {
    return ReadWholeFileAt(AT_FDCWD, path.c_str(), ret_text);
}

int ReadWholeFileAt(int dir_fd, const char* name, std::string& ret_text,
                    std::optional<uid_t> level_owner, TrustBreak* ret_broken) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check
    // below then refuses it.
    OwnedFd fd(
        ::openat(dir_fd, name,
                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (level_owner ? O_NOFOLLOW : 0)));
    if (!fd.valid()) return -errno;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return -errno;
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    if (level_owner) {
        // Checked on the file opened, so nothing can be swapped in between.
        const TrustBreak broken = CheckTrust(st, *level_owner);
        if (broken.broken()) {
            if (ret_broken) *ret_broken = broken;
            return -EPERM;
        }
    }

    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxConfigTextSize) {
        return -EFBIG;
    }

    try {
        std::string text;
        // One byte more than the size, so that a file read whole is seen to
        // end by a short read; a file that grows meanwhile is read on, up to
        // one byte past the limit.
        text.resize(static_cast<size_t>(st.st_size) + 1);
        size_t used = 0;
        for (;;) {
            if (used == text.size()) {
                if (used > kMaxConfigTextSize) return -EFBIG;
                text.resize(std::min(text.size() * 2, kMaxConfigTextSize + 1));
            }
            const size_t wanted = text.size() - used;
            ssize_t n = ::read(fd.get(), &text[used], wanted);
            if (n < 0) {
                if (errno == EINTR) continue;
                return -errno;
            }
            used += static_cast<size_t>(n);
            // A regular file reads short only at its end.
            if (static_cast<size_t>(n) < wanted) break;
        }
        text.resize(used);
        ret_text.swap(text);
        return 0;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (const std::length_error&) {
        return -ENOMEM;
    }
}

template LoadOutcome LoadRecordFromText(const std::string&, ModeData&);
template LoadOutcome LoadRecordFromText(const std::string&, EntityInfoData&);
template LoadOutcome LoadRecordFromText(const std::string&, PolicyData&);
template LoadOutcome LoadRecordFromFile(const std::string&, ModeData&);
template LoadOutcome LoadRecordFromFile(const std::string&, EntityInfoData&);
template LoadOutcome LoadRecordFromFile(const std::string&, PolicyData&);
template LoadOutcome LoadRecordFromFileAt(int, const char*, ModeData&, std::optional<uid_t>);
template LoadOutcome LoadRecordFromFileAt(int, const char*, EntityInfoData&, std::optional<uid_t>);
template LoadOutcome LoadRecordFromFileAt(int, const char*, PolicyData&, std::optional<uid_t>);

}  // namespace zelk
