// SPDX-License-Identifier: LGPL-2.1-or-later
#include "caller_directory.h"

#include <cerrno>
#include <utility>

#include "bus_connection.h"

namespace zelk::tool {
namespace {

// How long a question to the bus may take before the caller counts as
// unknown.
constexpr uint64_t kPidQuestionTimeoutUsec = 2 * 1000 * 1000;

}  // namespace

void CallerDirectory::Joined(const std::string& name) {
    // An entry already present, finished or pending, is kept, so a repeated join starts no second
    // lookup.
    if (entries_.count(name) == 0) Start(name);
}

void CallerDirectory::Left(const std::string& name) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return;
    // A finished entry can go at once; a pending one is only marked, so its waiters still get
    // their answer and Ready erases it afterwards.
    if (it->second.ready) {
        entries_.erase(it);
    } else {
        it->second.left = true;
    }
}

void CallerDirectory::Find(const std::string& name, CallerReady ready) {
    auto it = entries_.find(name);
    // A name not seen before, such as one that joined before the directory started, gets its
    // lookup started now.
    Entry& entry = it != entries_.end() ? it->second : Start(name);
    if (entry.ready) {
        ready(entry.caller);
    } else {
        entry.waiting.push_back(std::move(ready));
    }
}

CallerDirectory::Entry& CallerDirectory::Start(const std::string& name) {
    Entry& entry = entries_[name];
    // Resetting the entry and giving it a new serial makes answers to an earlier lookup of the
    // same name fail Current and be dropped.
    entry = Entry();
    entry.serial = next_serial_++;
    const uint64_t serial = entry.serial;
    const int r =
        AskDriverAsync(query_, "GetConnectionUnixProcessID", name.c_str(), kPidQuestionTimeoutUsec,
                       [this, name, serial](int result, sd_bus_message* reply) {
                           uint32_t pid = 0;
                           if (result == 0)
                               result = sd_bus_message_read(reply, "u", &pid) < 0 ? -EBADMSG : 0;
                           PidAnswered(name, serial, result, pid);
                       });
    // With no question sent the callback never runs, so the entry is finished here with pid 0 and
    // no identity, and a following Find answers at once.
    if (r < 0) entry.ready = true;  // the bus takes no question: the caller stays unknown
    return entry;
}

void CallerDirectory::PidAnswered(const std::string& name, uint64_t serial, int result,
                                  uint32_t pid) {
    Entry* entry = Current(name, serial);
    if (entry == nullptr) return;
    // Any error, or a pid of 0, finishes the lookup with no pid and an unknown identity.
    if (result < 0 || pid == 0) {
        Ready(name, serial);
        return;
    }
    entry->caller.pid = pid;
    identities_.Ask(static_cast<int>(pid),
                    [this, name, serial](int identity_result, std::string exe, std::string app_id) {
                        IdentityAnswered(name, serial, identity_result, std::move(exe),
                                         std::move(app_id));
                    });
}

void CallerDirectory::IdentityAnswered(const std::string& name, uint64_t serial, int result,
                                       std::string exe, std::string app_id) {
    Entry* entry = Current(name, serial);
    if (entry == nullptr) return;
    Caller& caller = entry->caller;
    // Both exe and app_id empty counts as unknown even when the daemon returned 0.
    caller.identity_known = result == 0 && !(exe.empty() && app_id.empty());
    caller.exe = std::move(exe);
    caller.app_id = std::move(app_id);
    Ready(name, serial);
}

void CallerDirectory::Ready(const std::string& name, uint64_t serial) {
    Entry* entry = Current(name, serial);
    if (entry == nullptr) return;
    entry->ready = true;
    // Caller and waiters are copied out before the entry may be erased, so the callbacks, run
    // last, touch no freed entry even if they call back into the directory.
    const Caller caller = entry->caller;
    std::vector<CallerReady> waiting = std::move(entry->waiting);
    entry->waiting.clear();
    if (entry->left) entries_.erase(name);
    for (const CallerReady& ready : waiting) ready(caller);
}

CallerDirectory::Entry* CallerDirectory::Current(const std::string& name, uint64_t serial) {
    auto it = entries_.find(name);
    // Null both when the name is gone and when it was looked up again under a newer serial.
    return it != entries_.end() && it->second.serial == serial ? &it->second : nullptr;
}

}  // namespace zelk::tool
