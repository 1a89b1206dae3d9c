// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/denial_log.h"

#include <algorithm>
#include <vector>

#include "common/string_util.h"

namespace zelk {
namespace {

// Every byte of an escape (\xhh) belongs to it; a cut never splits one.
size_t CutPoint(const std::string& escaped, size_t bound) {
    // Values within the bound are kept whole. Otherwise, an escape is four bytes, so one that
    // would cross the bound must start in one of the three bytes before it. Printable writes every
    // backslash as an escape, so a backslash there can only open one, and the cut moves back to
    // it. Example: with a bound of 256, an escape at 254 gives a cut at 254, while one at 252 ends
    // at 255 and is kept.
    if (escaped.size() <= bound) return escaped.size();
    size_t cut = bound;
    const size_t from = cut >= 3 ? cut - 3 : 0;
    for (size_t i = from; i < cut; ++i) {
        if (escaped[i] == '\\') return i;
    }
    return cut;
}

}  // namespace

// A null value prints as (unset) without quotes, so it never reads the same as an empty value,
// which prints as "".
std::string DenialLog::Quoted(const char* value) {
    if (value == nullptr) return "(unset)";
    const std::string escaped = Printable(value);
    const size_t cut = CutPoint(escaped, kFieldBound);
    std::string quoted;
    // The extra room covers the two quotes and the three-dot mark.
    quoted.reserve(cut + 5);
    quoted += '"';
    quoted.append(escaped, 0, cut);
    quoted += '"';
    // The mark sits outside the quotes, so it can never be mistaken for part of the value.
    if (cut < escaped.size()) quoted += "...";
    return quoted;
}

// These fields also form the key Report uses to find repeats, so any change here changes which
// denials count as the same. A null property_interface leaves its field out entirely, while the
// other null fields print as (unset).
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

// Connection 0 is used for left-out summaries, which belong to a user rather than a connection.
void DenialLog::Write(uint64_t connection, uint32_t uid, const std::string& line) {
    if (write_line_ != nullptr) write_line_(user_data_, connection, uid, line.c_str());
}

// When the user's current second has ended, the count left out during it is written first, and a
// new second starts now. Example: 100 lines by 0 ms, then a refusal at 500 ms, makes left_out 1. A
// line at 1000 ms then writes "uid=… left_out=1" and is counted as the first line of the new
// second. The summary itself is not charged to the budget.
bool DenialLog::Spend(uint32_t uid, int64_t now_ms) {
    auto [found, fresh] = users_.try_emplace(uid, User{now_ms});
    User& user = found->second;
    if (!fresh && now_ms - user.since >= kWindowMs) {
        if (user.left_out > 0) {
            Write(0, uid,
                  "uid=" + std::to_string(uid) + " left_out=" + std::to_string(user.left_out));
        }
        user = User{now_ms};
    }
    if (user.lines >= kLinesPerUser) {
        ++user.left_out;
        return false;
    }
    ++user.lines;
    return true;
}

// Users whose second is over are dropped, after their left-out counts are written, so users_ holds
// only users with a second still running.
void DenialLog::EndSeconds(int64_t now_ms) {
    for (auto it = users_.begin(); it != users_.end();) {
        if (now_ms - it->second.since < kWindowMs) {
            ++it;
            continue;
        }
        if (it->second.left_out > 0) {
            Write(0, it->first,
                  "uid=" + std::to_string(it->first) +
                      " left_out=" + std::to_string(it->second.left_out));
        }
        it = users_.erase(it);
    }
}

void DenialLog::WriteRepeats(Remembered& entry) {
    Write(entry.connection, entry.uid,
          "repeats=" + std::to_string(entry.count) + " " + entry.fields);
}

// The key joins the connection and the fields, so the same denial on two connections is remembered
// twice. A known denial is only counted here; its budget is spent when Flush writes the count.
void DenialLog::Report(const ZelkAcDenial& denial, int64_t now_ms) {
    std::string fields = Fields(denial);
    std::string key = std::to_string(denial.connection) + '\n' + fields;
    auto known = remembered_.find(key);
    if (known != remembered_.end()) {
        ++known->second.count;
        return;
    }
    order_.push_back(remembered_.end());  // room first: nothing to undo later
    // A refused denial is neither written nor remembered, so a later identical one is tried
    // against the budget again instead of being counted.
    if (!Spend(denial.uid, now_ms)) {
        order_.pop_back();
        return;
    }
    auto entry =
        remembered_
            .emplace(std::move(key), Remembered{denial.connection, denial.uid, std::move(fields),
                                                now_ms, 0, order_.end()})
            .first;
    // The placeholder now gets the entry, and place records where it sits for later moves.
    order_.back() = entry;
    entry->second.place = std::prev(order_.end());
    Write(denial.connection, denial.uid, entry->second.fields);
}

// Each due entry either writes its repeat count, restarts its second and moves to the back, or is
// forgotten. The result is the wait until the earliest of the front entry's due time and any
// user's second end.
int DenialLog::Flush(int64_t now_ms) {
    // Entries are in the order their last line was written: only the front
    // can be due.
    while (!order_.empty() && now_ms - order_.front()->second.since >= kWindowMs) {
        auto entry = order_.front();
        order_.pop_front();
        Remembered& remembered = entry->second;
        // Spend is tried only when there are repeats, so an entry without any is dropped without
        // spending budget.
        if (remembered.count > 0 && Spend(remembered.uid, now_ms)) {
            WriteRepeats(remembered);
            remembered.count = 0;
            remembered.since = now_ms;
            order_.push_back(entry);
            remembered.place = std::prev(order_.end());
            continue;
        }
        // The failed Spend already added one, so adding count - 1 raises left_out by count in all.
        // Example: 5 refused repeats add 1 + 4.
        if (remembered.count > 0) {
            // Over the user's budget: the repeats count as left out, once.
            users_[remembered.uid].left_out += remembered.count - 1;
        }
        // Once forgotten, a later identical denial is written again as a new line.
        remembered_.erase(entry);
    }
    EndSeconds(now_ms);
    int64_t next = -1;
    if (!order_.empty()) next = order_.front()->second.since + kWindowMs - now_ms;
    // Each user's second end is also a due time, so the host wakes to write left-out counts.
    for (const auto& [uid, user] : users_) {
        const int64_t due = user.since + kWindowMs - now_ms;
        if (next < 0 || due < next) next = due;
    }
    if (next < 0) return -1;
    // A due time already past gives 0, and no wait is longer than 60000 ms.
    return static_cast<int>(std::clamp<int64_t>(next, 0, 60 * 1000));
}

// Pending repeat counts are written without spending any budget. Every entry of the connection is
// then forgotten by a walk over all remembered entries.
void DenialLog::Forget(uint64_t connection, int64_t /*now_ms*/) {
    for (auto it = order_.begin(); it != order_.end();) {
        Remembered& remembered = (*it)->second;
        if (remembered.connection != connection) {
            ++it;
            continue;
        }
        if (remembered.count > 0) WriteRepeats(remembered);
        // The map entry is erased through *it before the list entry, because the list node holds
        // the only iterator to it.
        remembered_.erase(*it);
        it = order_.erase(it);
    }
}

}  // namespace zelk
