// SPDX-License-Identifier: LGPL-2.1-or-later
// Questions to the identity daemon (who is process pid?) that do not wait:
// each runs on its own connection to the daemon's socket, watched by an
// event loop, so a slow answer about one caller holds up nobody else.
//
// The answers mean what the library's own query (get_pid_info) answers:
// the same socket, request and reply, the same refusal of a daemon that
// does not run as root, and the same time limit (zelk::kPidInfoTimeoutMs).
#ifndef ZELK_TOOL_IDENTITY_QUERIES_H
#define ZELK_TOOL_IDENTITY_QUERIES_H

#include <systemd/sd-event.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <string>

#include "common/owned_fd.h"

namespace zelk::tool {

// result: -1 when no request could be sent (no daemon, a daemon not
// running as root, a refused connection), else 0; exe and app_id come from
// a valid reply only and are empty otherwise (no answer in time, a broken
// reply).
using IdentityAnswer = std::function<void(int result, std::string exe, std::string app_id)>;

class IdentityQueries {
public:
    // Queries running at once; more wait their turn, in order.
    static constexpr size_t kMaxRunning = 16;

    explicit IdentityQueries(sd_event* event) : event_(event) {}
    // Drops the queries still running or waiting without answering them.
    ~IdentityQueries();
    IdentityQueries(const IdentityQueries&) = delete;
    IdentityQueries& operator=(const IdentityQueries&) = delete;

    // Asks who pid is; answer is called later from the event loop, never
    // from within Ask.
    void Ask(int pid, IdentityAnswer answer);

private:
    struct Query {
        IdentityQueries* owner = nullptr;
        int pid = 0;
        IdentityAnswer answer;
        OwnedFd fd;
        sd_event_source* readable = nullptr;
        sd_event_source* deadline = nullptr;
        int result = 0;
        std::string exe;
        std::string app_id;
    };
    using Running = std::list<Query>;

    static int OnReadable(sd_event_source* source, int fd, uint32_t events, void* userdata);
    static int OnDeadline(sd_event_source* source, uint64_t usec, void* userdata);
    static int OnDeferred(sd_event_source* source, void* userdata);

    void StartWaiting();
    // Connects and sends; false when no request could be sent.
    bool Send(Query& query);
    // Answers query from the event loop and forgets it.
    void Finish(Query& query);
    static void Release(Query& query);

    sd_event* event_;
    std::deque<std::pair<int, IdentityAnswer>> waiting_;
    Running running_;
};

}  // namespace zelk::tool

#endif  // ZELK_TOOL_IDENTITY_QUERIES_H
