// SPDX-License-Identifier: LGPL-2.1-or-later
// What the identity daemon's tests share: a client speaking the protocol
// directly (both request kinds, pipelined or split), the same from a child
// of another user, processes to ask about, and a cgroup of an application
// unit to put one in.
#ifndef ZELK_TESTS_TOOLS_PIDINFOD_CLIENT_H
#define ZELK_TESTS_TOOLS_PIDINFOD_CLIENT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zelk_ac_constants.h"

namespace zelk::testing {

// One request: a process request (with_status false) or a connection
// request.
struct Query {
    bool with_status = false;
    int32_t pid = 0;
    uint64_t socket_inode = 0;
};
Query ProcessQuery(int32_t pid);
Query ConnectionQuery(int32_t pid, uint64_t socket_inode);

// One reply; status is -1 for a process request's reply.
struct Answer {
    int status = -1;
    std::string exe_path;
    std::string app_id;
};
bool operator==(const Answer& a, const Answer& b);
std::ostream& operator<<(std::ostream& out, const Answer& answer);

// The requests' bytes, one after the other.
std::string Encode(const std::vector<Query>& queries);

class IdentityClient {
public:
    explicit IdentityClient(const char* path = kPidInfoSocketPath);
    ~IdentityClient();
    IdentityClient(const IdentityClient&) = delete;
    IdentityClient& operator=(const IdentityClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool Send(const void* bytes, size_t size);
    bool SendPids(const std::vector<int>& pids);
    bool SendQueries(const std::vector<Query>& queries) {
        const std::string bytes = Encode(queries);
        return Send(bytes.data(), bytes.size());
    }
    // The next reply, of a request with or without a status.
    bool Read(bool with_status, Answer& ret);

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

// Sends queries on one new connection and reads an answer for each.
bool Ask(const std::vector<Query>& queries, std::vector<Answer>& ret);
// The same from a forked child whose user and group ids are all uid.
bool AskAs(uid_t uid, const std::vector<Query>& queries, std::vector<Answer>& ret);

// The inode of the socket fd, as /proc/PID/fd names it ("socket:[INODE]").
uint64_t SocketInode(int fd);

// A child process that runs program (with arguments) until the object goes
// away. Before the exec, the child runs prepare (if set; the exec is left
// out when it returns false) and then, when uids are given, sets its real,
// effective and saved user ids (and its group ids) to them. With an empty
// argv it execs nothing and waits as it is (an exec would make the saved
// uid the effective one).
struct TargetOptions {
    std::vector<std::string> argv = {"/bin/sleep", "300"};
    std::function<bool()> prepare;
    std::vector<uid_t> uids;  // none, or real, effective and saved
};
class Target {
public:
    explicit Target(TargetOptions options = {});
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until the child runs its program (or, without one, has set its
    // uids).
    bool WaitExec();
    // Kills and reaps it; its pid is free afterwards.
    void Stop();

private:
    pid_t pid_ = -1;
    bool execs_ = true;
    int ready_ = -1;  // reaches its end once the child is ready
};

// A cgroup named like a packaged application's unit
// (".../app.slice/app-test-<id>-1.scope"), made below this process's own
// cgroup in the unified hierarchy, and removed with the object once it is
// empty. Not valid when it could not be made (no cgroup2 mount, no rights).
class AppCgroup {
public:
    explicit AppCgroup(const std::string& app_id);
    ~AppCgroup();
    AppCgroup(const AppCgroup&) = delete;
    AppCgroup& operator=(const AppCgroup&) = delete;

    bool valid() const { return !leaf_.empty(); }
    // Moves the calling process in; safe in a forked child.
    bool Enter() const;

private:
    std::vector<std::string> made_;  // folders made, outermost first
    std::string leaf_;
};

}  // namespace zelk::testing

#endif  // ZELK_TESTS_TOOLS_PIDINFOD_CLIENT_H
