// SPDX-License-Identifier: LGPL-2.1-or-later
// Denial lines for a host's log that no caller can use to flood it or to
// slow the host down with logging:
//  - a denial repeated (same connection, destination, path, interfaces,
//    member and reason) is written once; its repeats are counted, and the
//    count is written in one line a second while they go on;
//  - each user gets at most kLinesPerUser lines a second, counts of repeats
//    included; what is left out beyond that is counted and written in one
//    line a second;
//  - each field is escaped (zelk::Printable) and cut to kFieldBound bytes.
// A denial is remembered only while lines about it are written, so memory
// is bounded by the lines of the last two seconds; reporting and flushing
// cost a few hash and list steps each, however many denials are remembered.
#ifndef ZELK_AC_DENIAL_LOG_H
#define ZELK_AC_DENIAL_LOG_H

#include <cstddef>
#include <cstdint>
#include <list>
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
    // Writes what is due; milliseconds until the next is due, or -1.
    int Flush(int64_t now_ms);
    void Forget(uint64_t connection, int64_t now_ms);

    // The fields of a denial's line.
    static std::string Fields(const ZelkAcDenial& denial);
    // One quoted field value: escaped, cut to kFieldBound bytes with the mark
    // '"...' after the closing quote; (unset) without quotes for null.
    static std::string Quoted(const char* value);

private:
    struct Remembered;
    using Order = std::list<std::unordered_map<std::string, Remembered>::iterator>;
    struct Remembered {
        uint64_t connection;
        uint32_t uid;
        std::string fields;
        int64_t since;       // when its last line was written
        uint64_t count = 0;  // repeats since then
        Order::iterator place;
    };
    struct User {
        int64_t since;  // start of the user's current second
        size_t lines = 0;
        uint64_t left_out = 0;
    };

    void Write(uint64_t connection, uint32_t uid, const std::string& line);
    // The user's budget for a line now; counts it when there is room.
    bool Spend(uint32_t uid, int64_t now_ms);
    void EndSeconds(int64_t now_ms);
    void WriteRepeats(Remembered& entry);

    ZelkAcDenialWriter write_line_;
    void* user_data_;
    std::unordered_map<std::string, Remembered> remembered_;  // by connection and fields
    Order order_;                                             // remembered_, oldest line first
    std::unordered_map<uint32_t, User> users_;
};

}  // namespace zelk

#endif  // ZELK_AC_DENIAL_LOG_H
