// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ac/rules_reloader.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <utility>

#include "common/signals_blocked.h"

namespace zelk {

// Both members are moved in before the eventfd is made, so a failed eventfd throws with nothing
// else to clean up.
RulesReloader::RulesReloader(std::string bus_type, ConfigRoots roots)
    : bus_type_(std::move(bus_type)), roots_(std::move(roots)) {
    // Nonblocking, so that Take's read returns at once when nothing was posted instead of stalling
    // the host's loop.
    event_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!event_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

// stopping_ is set under the lock before the notify, so Run's loop and Serve's spacing wait both
// see it when they wake; a build already running is finished before the join returns.
RulesReloader::~RulesReloader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Only after the join is no other thread touching discarded_ or ready_, so they are freed here
    // on the calling thread.
    for (auto& rules : discarded_) FreeRules(std::move(rules));
    FreeRules(std::move(ready_));
}

std::unique_ptr<ZelkAcRules> RulesReloader::BuildNow() {
    // The watch is set up before the build reads the configuration, so a change made during the
    // build shows up at the next check instead of being lost.
    ConfigWatch watch(roots_);
    // Taken when the build begins, so kBuildSpacing runs from start to start.
    last_build_ = Clock::now();
    auto rules = BuildRules(roots_, bus_type_);
    watch_.emplace(std::move(watch));
    std::lock_guard<std::mutex> lock(mutex_);
    ++builds_;
    return rules;
}

int RulesReloader::Request() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        try {
            const SignalsBlocked quiet;
            // Without blocked signals no thread is started and nothing is recorded, so a later
            // request tries again.
            if (!quiet.blocked()) return -EAGAIN;
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error& error) {
            // The errno value std::thread reports is negated to match the return convention; any
            // other exception counts as -ENOMEM.
            return -error.code().value();
        } catch (...) {
            return -ENOMEM;
        }
    }
    // Several requests made before Serve clears the flag merge into one check.
    requested_ = true;
    wake_.notify_all();
    return 0;
}

int RulesReloader::Take(std::unique_ptr<ZelkAcRules>& ret_rules) noexcept {
    uint64_t count;
    // Clears the descriptor; whatever is posted after this read makes it
    // readable again.
    while (read(event_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    // The descriptor is cleared before the state is read, so a Post made after this read leaves it
    // readable and no result goes unnoticed.
    std::lock_guard<std::mutex> lock(mutex_);
    // A waiting result wins over a failure flag, and taking it clears that flag.
    if (ready_) {
        ret_rules = std::move(ready_);
        failed_ = false;
        return 1;
    }
    if (failed_) {
        failed_ = false;
        return -ENOMEM;
    }
    return 0;
}

void RulesReloader::Discard(std::unique_ptr<ZelkAcRules> rules) noexcept {
    if (!rules) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // With no thread nothing would ever drain discarded_, so the rules are freed here instead.
    if (!thread_.joinable()) {
        lock.unlock();
        FreeRules(std::move(rules));
        return;
    }
    try {
        discarded_.push_back(std::move(rules));
    } catch (...) {
        // A vector that cannot grow still frees the rules, on the caller, so the call stays
        // noexcept.
        lock.unlock();
        FreeRules(std::move(rules));
        return;
    }
    wake_.notify_all();
}

unsigned RulesReloader::builds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return builds_;
}

void RulesReloader::Post() {
    const uint64_t one = 1;
    while (write(event_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void RulesReloader::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!discarded_.empty()) {
            // Moved out so that freeing, and the trim it does, runs without the lock and blocks
            // neither Take nor Discard; the clear makes the moved-from vector certainly empty.
            auto freed = std::move(discarded_);
            discarded_.clear();
            lock.unlock();
            for (auto& rules : freed) FreeRules(std::move(rules));
            freed.clear();
            lock.lock();
            continue;
        }
        if (requested_) {
            Serve(lock);
            continue;
        }
        // A spurious wakeup is harmless: the loop checks every condition again.
        wake_.wait(lock);
    }
}

void RulesReloader::Serve(std::unique_lock<std::mutex>& lock) {
    // Cleared before the check, so a request arriving during it is kept and causes one more pass.
    requested_ = false;
    lock.unlock();
    // No watch before the first build, so the first request always builds.
    const bool changed = !watch_ || watch_->Changed();
    lock.lock();
    if (!changed) {
        // Nothing to build still finishes the request with a readable descriptor; Take then
        // returns 0.
        Post();
        return;
    }
    // Builds start at least kBuildSpacing apart; requests that arrive while
    // this one waits are served by it.
    if (last_build_) {
        // Example: a build began at 10.0 s and a request comes at 10.3 s, so this waits until 11.0
        // s; the loop waits again after notifies from Request or Discard.
        const Clock::time_point due = *last_build_ + kBuildSpacing;
        while (!stopping_ && Clock::now() < due) wake_.wait_until(lock, due);
        if (stopping_) return;
    }
    // Requests made during the wait are served by this build.
    requested_ = false;
    lock.unlock();
    std::unique_ptr<ZelkAcRules> rules;
    std::optional<ConfigWatch> watch;
    try {
        watch.emplace(roots_);
        last_build_ = Clock::now();
        rules = BuildRules(roots_, bus_type_);
    } catch (...) {
        // Any exception from the watch or the build counts as a failure; watch_ keeps the one from
        // the last successful build.
        rules.reset();
    }
    lock.lock();
    // Failed builds are counted too.
    ++builds_;
    if (rules) {
        watch_ = std::move(watch);
        // An earlier result the host has not taken yet is superseded.
        if (ready_) {
            // The superseded result is freed by Run's next pass, or here under the lock when the
            // vector cannot grow.
            try {
                discarded_.push_back(std::move(ready_));
            } catch (...) {
                FreeRules(std::move(ready_));
            }
        }
        ready_ = std::move(rules);
        failed_ = false;
    } else {
        // A failure leaves an untaken earlier result in ready_; Take hands that over first.
        failed_ = true;
    }
    Post();
}

}  // namespace zelk
