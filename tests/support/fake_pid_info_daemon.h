// SPDX-License-Identifier: LGPL-2.1-or-later
// A stand-in for the process-information daemon, run on threads of the test:
// it listens on a UNIX socket, reads 4-byte process ids and answers each with
// whatever the test's responder says, including malformed, late or missing
// answers. Counts connections and queries.
#ifndef ZELK_TESTS_FAKE_PID_INFO_DAEMON_H
#define ZELK_TESTS_FAKE_PID_INFO_DAEMON_H

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelk_ac_constants.h"

namespace zelk::testing {

// Reply in the daemon's format: the path, a NUL, the id, a NUL.
std::string PidInfoReply(const std::string& exe_path, const std::string& app_id);

// What the fake daemon does with one request.
struct FakeAnswer {
    std::string bytes;         // sent with one send
    bool send = true;          // false: send nothing and keep the connection
    int delay_ms = 0;          // wait this long before sending
    bool close_after = false;  // close the connection after the answer
};

struct Identity {
    std::string exe_path;
    std::string app_id;
};

class FakePidInfoDaemon {
public:
    using Responder = std::function<FakeAnswer(int pid)>;

    struct Options {
        std::string path = kPidInfoSocketPath;
        // Credentials the clients see for the listening end (SO_PEERCRED):
        // listen() is called by a child process running as this uid.
        uid_t listen_uid = 0;
        int backlog = 64;
        bool accept_connections = true;  // false: never accept
    };

    explicit FakePidInfoDaemon(Responder responder);
    FakePidInfoDaemon(Responder responder, Options options);
    ~FakePidInfoDaemon();
    FakePidInfoDaemon(const FakePidInfoDaemon&) = delete;
    FakePidInfoDaemon& operator=(const FakePidInfoDaemon&) = delete;

    // False when the socket could not be set up (the reason is printed).
    bool listening() const { return listen_fd_ >= 0; }
    int connections() const { return connections_.load(); }
    int queries() const { return queries_.load(); }

    // Answers each pid from the table, and unknown pids with empty strings.
    static Responder FromTable(std::map<int, Identity> table);

private:
    void AcceptLoop();
    void Serve(int fd);

    Responder responder_;
    Options options_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::atomic<int> connections_{0};
    std::atomic<int> queries_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> client_fds_;
    std::vector<std::thread> client_threads_;
    std::thread accept_thread_;
};

// Closes the library's connection to the daemon, as at load time.
void ResetLibraryConnection();

}  // namespace zelk::testing

#endif  // ZELK_TESTS_FAKE_PID_INFO_DAEMON_H
