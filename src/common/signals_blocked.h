// SPDX-License-Identifier: LGPL-2.1-or-later
// Threads the library starts inside a host process take no signal: the
// host's handlers keep running where they always have. A thread inherits the
// signal mask of the thread that starts it, so the starting thread blocks
// every signal for as long as this guard lives, and starts its threads then.
#ifndef ZELK_COMMON_SIGNALS_BLOCKED_H
#define ZELK_COMMON_SIGNALS_BLOCKED_H

#include <pthread.h>
#include <signal.h>

namespace zelk {

class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        blocked_ = pthread_sigmask(SIG_SETMASK, &all, &previous_) == 0;
    }
    ~SignalsBlocked() {
        if (blocked_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

    // Whether the mask could be set: only then may threads be started.
    bool blocked() const { return blocked_; }

private:
    sigset_t previous_;
    bool blocked_ = false;
};

}  // namespace zelk

#endif  // ZELK_COMMON_SIGNALS_BLOCKED_H
