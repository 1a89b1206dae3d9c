// SPDX-License-Identifier: LGPL-2.1-or-later
// Rules rebuilt aside when a host asks, on one thread of the reloader's own,
// so that a reload never holds the host's loop, and a client that asks for
// reloads in a loop cannot make the host rebuild more than once a second:
//  - a request finds out, from the watch set up before the last build,
//    whether the configuration changed; if not, nothing is built;
//  - a changed configuration is built once at least a second has passed
//    since the last build began; requests made meanwhile are merged into
//    that build, and a request made during a build leads to one more
//    check (and build, when needed) after it, so that no change is lost;
//  - each finished request makes the reloader's descriptor readable.
// Rules the host no longer uses are freed on the same thread.
#ifndef ZELK_AC_RULES_RELOADER_H
#define ZELK_AC_RULES_RELOADER_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ac/rules_handle.h"
#include "common/owned_fd.h"
#include "config/config_roots.h"
#include "config/config_watch.h"

namespace zelk {

class RulesReloader {
public:
    using Clock = std::chrono::steady_clock;
    // The least time from the start of one build to the start of the next.
    static constexpr std::chrono::milliseconds kBuildSpacing{1000};

    // Throws std::system_error when the descriptor cannot be made.
    RulesReloader(std::string bus_type, ConfigRoots roots);
    ~RulesReloader();
    RulesReloader(const RulesReloader&) = delete;
    RulesReloader& operator=(const RulesReloader&) = delete;

    // Readable while a result waits for Take().
    int fd() const { return event_.get(); }

    // Builds on the calling thread and remembers the configuration read.
    // Must not run while the reloader's thread runs (a host's start).
    std::unique_ptr<ZelkAcRules> BuildNow();

    // Asks for a reload. Returns 0, or a negative errno value when the
    // thread cannot be started.
    int Request() noexcept;

    // 1 with ret_rules, 0 nothing new, -ENOMEM the build failed.
    int Take(std::unique_ptr<ZelkAcRules>& ret_rules) noexcept;

    // Frees rules on the reloader's thread (at once without one).
    void Discard(std::unique_ptr<ZelkAcRules> rules) noexcept;

    // How many builds ran, at start or on the thread (for tests).
    unsigned builds() const;

private:
    void Run();
    void Post();  // makes the descriptor readable
    // Checks and builds for one request; the lock is released meanwhile.
    void Serve(std::unique_lock<std::mutex>& lock);

    const std::string bus_type_;
    const ConfigRoots roots_;
    OwnedFd event_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    std::vector<std::unique_ptr<ZelkAcRules>> discarded_;
    std::unique_ptr<ZelkAcRules> ready_;  // built, not taken yet
    bool failed_ = false;                 // the last build failed, not taken yet
    unsigned builds_ = 0;
    std::thread thread_;

    // Used by the thread only (and by BuildNow before it runs).
    std::optional<ConfigWatch> watch_;  // set up before the last build
    std::optional<Clock::time_point> last_build_;
};

}  // namespace zelk

#endif  // ZELK_AC_RULES_RELOADER_H
