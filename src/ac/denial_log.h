// SPDX-License-Identifier: LGPL-2.1-or-later
// Denial lines for a host's log that no caller can use to flood it or to
// slow the host down with logging:
//  - a denial repeated (same connection, destination, path, interfaces,
//    member and reason) is written once; its repeats are counted, and the
//    count is written in one line a second while they go on;
//  - each user gets at most kLinesPerUser distinct lines a second; what is
//    left out beyond that is counted and written in one line a second;
//  - each field is escaped (zelk::Printable) and cut to kFieldBound bytes.
// Memory is bounded by the lines written in the last second.
#ifndef ZELK_AC_DENIAL_LOG_H
#define ZELK_AC_DENIAL_LOG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "zelk_ac.h"

namespace zelk {

class DenialLog {
public:
    static constexpr int64_t kWindowMs = 1000;
    static constexpr size_t kLinesPerUser = 100;
    static constexpr size_t kFieldBound = 256;

    DenialLog(ZelkAcDenialWriter write_line, void* user_data)
        : write_line_(write_line), user_data_(user_data) {}

    // Throws std::bad_alloc only (before anything is written).
    void Report(const ZelkAcDenial& denial, int64_t now_ms);
    // Milliseconds until the next count is due, or -1.
    int Flush(int64_t now_ms);
    void Forget(uint64_t connection, int64_t now_ms);

    // The fields of a denial's line.
    static std::string Fields(const ZelkAcDenial& denial);
    // One quoted field value: escaped, cut to kFieldBound bytes with the mark
    // '"...' after the closing quote; (unset) without quotes for null.
    static std::string Quoted(const char* value);

private:
    struct Repeated {
        uint64_t connection;
        uint32_t uid;
        std::string fields;
        int64_t since;       // when its last line was written
        uint64_t count = 0;  // repeats not written yet
    };
    struct User {
        int64_t since;  // start of the user's current second
        size_t lines = 0;
        uint64_t left_out = 0;
    };

    void Write(uint64_t connection, uint32_t uid, const std::string& line);
    void EndSecond(uint32_t uid, const User& user);

    ZelkAcDenialWriter write_line_;
    void* user_data_;
    std::unordered_map<std::string, Repeated> repeated_;  // by connection and fields
    std::unordered_map<uint32_t, User> users_;
};

}  // namespace zelk

#endif  // ZELK_AC_DENIAL_LOG_H
