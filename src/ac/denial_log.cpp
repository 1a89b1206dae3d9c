// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/denial_log.h"

#include <algorithm>
#include <vector>

#include "common/string_util.h"

namespace zelk {
namespace {

// Every byte of an escape (\xhh) belongs to it; a cut never splits one.
size_t CutPoint(const std::string& escaped, size_t bound) {
    if (escaped.size() <= bound) return escaped.size();
    size_t cut = bound;
    const size_t from = cut >= 3 ? cut - 3 : 0;
    for (size_t i = from; i < cut; ++i) {
        if (escaped[i] == '\\') return i;
    }
    return cut;
}

}  // namespace

std::string DenialLog::Quoted(const char* value) {
    if (value == nullptr) return "(unset)";
    const std::string escaped = Printable(value);
    const size_t cut = CutPoint(escaped, kFieldBound);
    std::string quoted;
    quoted.reserve(cut + 5);
    quoted += '"';
    quoted.append(escaped, 0, cut);
    quoted += '"';
    if (cut < escaped.size()) quoted += "...";
    return quoted;
}

std::string DenialLog::Fields(const ZelkAcDenial& d) {
    std::string line = "sender=" + Quoted(d.sender) + " uid=" + std::to_string(d.uid) +
                       " pid=" + std::to_string(d.pid) + " destination=" + Quoted(d.destination) +
                       " path=" + Quoted(d.path) + " interface=" + Quoted(d.interface);
    if (d.property_interface != nullptr) {
        line += " property_interface=" + Quoted(d.property_interface);
    }
    line += " member=" + Quoted(d.member) + " reason=" + Quoted(d.reason);
    return line;
}

void DenialLog::Write(uint64_t connection, uint32_t uid, const std::string& line) {
    if (write_line_ != nullptr) write_line_(user_data_, connection, uid, line.c_str());
}

void DenialLog::EndSecond(uint32_t uid, const User& user) {
    if (user.left_out == 0) return;
    try {
        Write(0, uid, "uid=" + std::to_string(uid) + " left_out=" + std::to_string(user.left_out));
    } catch (...) {
    }
}

void DenialLog::Report(const ZelkAcDenial& denial, int64_t now_ms) {
    std::string fields = Fields(denial);
    std::string key = std::to_string(denial.connection) + '\n' + fields;
    auto repeat = repeated_.find(key);
    if (repeat != repeated_.end()) {
        ++repeat->second.count;
        return;
    }
    auto [found, fresh] = users_.try_emplace(denial.uid, User{now_ms});
    User& user = found->second;
    if (!fresh && now_ms - user.since >= kWindowMs) {
        EndSecond(denial.uid, user);
        user = User{now_ms};
    }
    if (user.lines >= kLinesPerUser) {
        ++user.left_out;
        return;
    }
    ++user.lines;
    Repeated entry{denial.connection, denial.uid, std::move(fields), now_ms};
    auto inserted = repeated_.emplace(std::move(key), std::move(entry)).first;
    Write(denial.connection, denial.uid, inserted->second.fields);
}

int DenialLog::Flush(int64_t now_ms) {
    int64_t next = -1;
    auto due = [&next, now_ms](int64_t since) {
        const int64_t wait = since + kWindowMs - now_ms;
        if (next < 0 || wait < next) next = std::max<int64_t>(wait, 0);
    };
    for (auto it = repeated_.begin(); it != repeated_.end();) {
        Repeated& entry = it->second;
        if (now_ms - entry.since < kWindowMs) {
            due(entry.since);
            ++it;
            continue;
        }
        if (entry.count == 0) {
            it = repeated_.erase(it);
            continue;
        }
        try {
            Write(entry.connection, entry.uid,
                  "repeats=" + std::to_string(entry.count) + " " + entry.fields);
        } catch (...) {
        }
        entry.count = 0;
        entry.since = now_ms;
        due(entry.since);
        ++it;
    }
    for (auto it = users_.begin(); it != users_.end();) {
        if (now_ms - it->second.since < kWindowMs) {
            due(it->second.since);
            ++it;
            continue;
        }
        EndSecond(it->first, it->second);
        it = users_.erase(it);
    }
    return static_cast<int>(std::min<int64_t>(next, 60 * 1000));
}

void DenialLog::Forget(uint64_t connection, int64_t /*now_ms*/) {
    for (auto it = repeated_.begin(); it != repeated_.end();) {
        if (it->second.connection != connection) {
            ++it;
            continue;
        }
        if (it->second.count > 0) {
            try {
                Write(connection, it->second.uid,
                      "repeats=" + std::to_string(it->second.count) + " " + it->second.fields);
            } catch (...) {
            }
        }
        it = repeated_.erase(it);
    }
}

}  // namespace zelk
