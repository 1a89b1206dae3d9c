// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/child_program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace zelk::testing {
namespace {

// Writes value in decimal behind prefix into buffer; safe after fork.
void FormatNumber(char* buffer, size_t size, const char* prefix, long value) {
    // Copies prefix, then the digits, and always leaves room for the closing NUL; characters that
    // do not fit are dropped. It uses only plain loops and stack memory, so it can run in the
    // forked child.
    size_t at = 0;
    while (*prefix && at + 1 < size) buffer[at++] = *prefix++;
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are copied back in reverse; the do loop makes zero give
    // "0". For prefix "LISTEN_PID=" and 4321 the result is "LISTEN_PID=4321".
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 23);
    while (count > 0 && at + 1 < size) buffer[at++] = digits[--count];
    buffer[at] = '\0';
}

}  // namespace

// On any set-up failure the constructor returns with pid_ still -1, so started() is false and the
// destructor neither kills nor waits for anything.
ChildProgram::ChildProgram(const std::vector<std::string>& argv, SpawnOptions options) {
    char error_template[] = "/tmp/zelk-child-stderr-XXXXXX";
    int error_fd = mkostemp(error_template, O_CLOEXEC);
    if (error_fd < 0) return;
    // Set only once the file exists, so the destructor unlinks only what was created.
    error_file_ = error_template;
    int output_fd = -1;
    if (!options.output_file.empty()) {
        // Both files are close-on-exec: dup2 gives the child copies on 1 and 2 without that flag,
        // and the originals do not reach the program.
        output_fd =
            open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output_fd < 0) {
            close(error_fd);
            return;
        }
    }

    // Everything the child needs is prepared before fork.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        // Inherited LISTEN_ variables are dropped, so the program sees activation variables only
        // when activated_fd asks for them.
        if (std::strncmp(*e, "LISTEN_", 7) != 0) env.push_back(*e);
    }
    char listen_pid[48];
    char listen_fds[] = "LISTEN_FDS=1";
    if (options.activated_fd >= 0) {
        // listen_pid goes into the list while still unfilled. The child writes its own pid into
        // its copy of the buffer after fork, because only then is that pid known.
        env.push_back(listen_pid);
        env.push_back(listen_fds);
    }
    env.push_back(nullptr);

    // If fork fails, pid_ is -1 and the parent only closes its files below.
    pid_ = fork();
    if (pid_ == 0) {
        if (options.activated_fd >= 0) {
            FormatNumber(listen_pid, sizeof listen_pid, "LISTEN_PID=", static_cast<long>(getpid()));
            // dup2 clears close-on-exec; a descriptor already at 3 needs it done.
            if (options.activated_fd == 3 ? fcntl(3, F_SETFD, 0) != 0
                                          : dup2(options.activated_fd, 3) < 0) {
                // Exit code 126 marks a set-up failure in the child and 127 a failed execve.
                _exit(126);
            }
        }
        if (dup2(error_fd, STDERR_FILENO) < 0) _exit(126);
        if (output_fd >= 0 && dup2(output_fd, STDOUT_FILENO) < 0) _exit(126);
        // The group is changed first, because once the user id is dropped the process may no
        // longer change its groups.
        if (options.uid != 0 && (setresgid(options.uid, options.uid, options.uid) != 0 ||
                                 setresuid(options.uid, options.uid, options.uid) != 0)) {
            _exit(126);
        }
        // execve does no PATH search, so argv[0] must be the program's path.
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    // The parent closes its copies; the child keeps its own on 1 and 2.
    close(error_fd);
    if (output_fd >= 0) close(output_fd);
}

ChildProgram::~ChildProgram() {
    // A child that has not been reaped is killed and waited for, so no zombie or stray program
    // outlives the object.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!error_file_.empty()) unlink(error_file_.c_str());
}

int ChildProgram::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0 || reaped_) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // With WNOHANG, waitpid returns 0 while the child runs, so the loop checks every 5 ms
        // until the deadline; EINTR is retried.
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            // On timeout the child is killed and then reaped with a blocking wait, and -1 is
            // returned.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    // A normal exit gives its code, e.g. exit(3) gives 3. Death by a signal, including the SIGTERM
    // from Terminate(), gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProgram::Terminate() {
    // Returns -1 without sending anything when the child never started or was already reaped, so a
    // pid the system may have reused is never signalled.
    if (pid_ <= 0 || reaped_) return -1;
    kill(pid_, SIGTERM);
    return Wait();
}

std::string ChildProgram::ErrorOutput() const {
    std::ifstream file(error_file_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool WaitForSocket(const std::string& path, std::chrono::milliseconds timeout) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh socket is made for every try and closed right away; success shows only that
        // something accepts connections at path. Failing to create a socket ends the wait at once.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool connected =
            connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace zelk::testing
