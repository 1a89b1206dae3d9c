// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pidinfod_client.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>

#include "common/identity_protocol.h"
#include "common/owned_fd.h"

namespace zelk::testing {
namespace {

// Reads everything from fd until its end.
std::string ReadAll(int fd) {
    std::string all;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        // A read error ends the loop like an end of file does; what was read so far is returned.
        if (n <= 0) return all;
        all.append(chunk, static_cast<size_t>(n));
    }
}

// Answers written one after the other: status + 1 as one byte, then the two
// strings with their NULs.
std::string Serialize(const std::vector<Answer>& answers) {
    std::string bytes;
    for (const Answer& answer : answers) {
        // Adding 1 lets a status of -1 be written as the byte 0 and, for example, 2 as 3.
        // Deserialize subtracts the 1 again.
        bytes.push_back(static_cast<char>(answer.status + 1));
        bytes += answer.exe_path;
        bytes.push_back('\0');
        bytes += answer.app_id;
        bytes.push_back('\0');
    }
    return bytes;
}

bool Deserialize(const std::string& bytes, std::vector<Answer>& ret) {
    ret.clear();
    size_t at = 0;
    while (at < bytes.size()) {
        Answer answer;
        // The byte is read unsigned before the 1 is subtracted, so 0 gives -1 and 255 gives 254.
        answer.status = static_cast<unsigned char>(bytes[at++]) - 1;
        size_t first = bytes.find('\0', at);
        // A record cut off before its second NUL makes the whole reply fail.
        if (first == std::string::npos) return false;
        size_t second = bytes.find('\0', first + 1);
        if (second == std::string::npos) return false;
        answer.exe_path = bytes.substr(at, first - at);
        answer.app_id = bytes.substr(first + 1, second - first - 1);
        ret.push_back(answer);
        at = second + 1;
    }
    return true;
}

// The group list and gids are changed first, because once setresuid gives up root the process can
// no longer change them.
bool BecomeUser(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

// This process's cgroup in the unified hierarchy, and where that is mounted.
bool UnifiedCgroup(std::string& ret_mount, std::string& ret_own) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        size_t dash = line.find(" - ");
        // In a mountinfo line the filesystem type follows " - ", and the mount point is the fifth
        // field. If several cgroup2 mounts appear, the last one wins.
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        ret_mount = point;
    }
    std::ifstream own("/proc/self/cgroup");
    while (std::getline(own, line)) {
        // The unified hierarchy's entry has id 0 and an empty controller list, hence the "0::"
        // prefix.
        if (line.compare(0, 3, "0::") == 0) ret_own = line.substr(3);
    }
    return !ret_mount.empty() && !ret_own.empty();
}

}  // namespace

Query ProcessQuery(int32_t pid) { return Query{false, pid, 0}; }
Query ConnectionQuery(int32_t pid, uint64_t socket_inode) { return Query{true, pid, socket_inode}; }

bool operator==(const Answer& a, const Answer& b) {
    return a.status == b.status && a.exe_path == b.exe_path && a.app_id == b.app_id;
}

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    return out << "{status " << answer.status << ", exe \"" << answer.exe_path << "\", app id \""
               << answer.app_id << "\"}";
}

std::string Encode(const std::vector<Query>& queries) {
    std::string bytes;
    for (const Query& query : queries) {
        // A connection request is the SocketRequest struct in its in-memory layout; a process
        // request is the bare pid bytes. No framing is added between requests.
        if (query.with_status) {
            identity::SocketRequest request;
            request.pid = query.pid;
            request.socket_inode = query.socket_inode;
            bytes.append(reinterpret_cast<const char*>(&request), sizeof request);
        } else {
            bytes.append(reinterpret_cast<const char*>(&query.pid), sizeof query.pid);
        }
    }
    return bytes;
}

IdentityClient::IdentityClient(const char* path) {
    // Failures of socket and setsockopt are not checked here; only connect's result sets
    // connected_.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    // Ten-second timeouts make send and recv fail instead of blocking forever on a silent daemon.
    struct timeval timeout = {10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    connected_ = connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
}

IdentityClient::~IdentityClient() { close(fd_); }

bool IdentityClient::Send(const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and partial
        // sends loop on the rest.
        ssize_t n = send(fd_, at, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool IdentityClient::SendPids(const std::vector<int>& pids) {
    return Send(pids.data(), pids.size() * sizeof(int));
}

bool IdentityClient::Read(bool with_status, Answer& ret) {
    const size_t skip = with_status ? 1 : 0;
    for (;;) {
        // A reply is complete once two NULs follow the optional status byte. For example, the
        // bytes status, '/', 'a', NUL, NUL with skip 1 give first 3 and second 4, so exe is "/a"
        // and app_id is empty. The size check makes sure the status byte is there before
        // searching.
        size_t first = buffer_.size() > skip ? buffer_.find('\0', skip) : std::string::npos;
        size_t second = first == std::string::npos ? first : buffer_.find('\0', first + 1);
        if (second != std::string::npos) {
            // The status byte is taken as is, with no 1 subtracted. A process reply has no status
            // byte and gets -1.
            ret.status = with_status ? static_cast<unsigned char>(buffer_[0]) : -1;
            ret.exe_path = buffer_.substr(skip, first - skip);
            ret.app_id = buffer_.substr(first + 1, second - first - 1);
            // Only this reply is dropped, so bytes already received for the next pipelined reply
            // stay for the following call.
            buffer_.erase(0, second + 1);
            return true;
        }
        char chunk[16384];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

bool Ask(const std::vector<Query>& queries, std::vector<Answer>& ret) {
    IdentityClient client;
    if (!client.connected() || !client.SendQueries(queries)) return false;
    ret.clear();
    for (const Query& query : queries) {
        Answer answer;
        // Replies are read in query order, each parsed according to its own query's kind.
        if (!client.Read(query.with_status, answer)) return false;
        ret.push_back(answer);
    }
    return true;
}

bool AskAs(uid_t uid, const std::vector<Query>& queries, std::vector<Answer>& ret) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        std::vector<Answer> answers;
        // The child drops to uid before connecting, so the daemon sees that user as the peer.
        // _exit skips the destructors and atexit handlers of the forked copy.
        if (!BecomeUser(uid) || !Ask(queries, answers)) _exit(1);
        const std::string bytes = Serialize(answers);
        // A short write fails the child, and with it the call in the parent.
        _exit(write(pipe_fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
                  ? 0
                  : 1);
    }
    // The parent closes its write end so that ReadAll sees an end once the child exits.
    close(pipe_fds[1]);
    // If fork failed, nothing is read and status stays -1, which WIFEXITED rejects, so the call
    // returns false.
    const std::string bytes = child > 0 ? ReadAll(pipe_fds[0]) : "";
    close(pipe_fds[0]);
    int status = -1;
    if (child > 0) waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && Deserialize(bytes, ret);
}

uint64_t SocketInode(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

Target::Target(TargetOptions options) : execs_(!options.argv.empty()) {
    std::vector<char*> args;
    for (std::string& arg : options.argv) args.push_back(arg.data());
    args.push_back(nullptr);
    int ready[2];
    // If the pipe cannot be made, no child is forked and pid_ stays -1, so WaitExec returns false.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // Exit codes 125, 126 and 127 tell a failed prepare, a failed change of ids and a failed
        // exec apart.
        if (options.prepare && !options.prepare()) _exit(125);
        // Group ids take the same three values as the user ids, and they are set first, while the
        // child can still change them.
        if (!options.uids.empty() &&
            (setgroups(0, nullptr) != 0 ||
             setresgid(options.uids[0], options.uids[1], options.uids[2]) != 0 ||
             setresuid(options.uids[0], options.uids[1], options.uids[2]) != 0)) {
            _exit(126);
        }
        // Without an exec, the child closes its end of ready itself so WaitExec sees the end, then
        // pauses until it is killed.
        if (!execs_) {
            close(ready[1]);
            for (;;) pause();
        }
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent keeps only the read end, so read returns 0 once the child's copy is closed.
    close(ready[1]);
    ready_ = ready[0];
}

Target::~Target() {
    Stop();
    if (ready_ >= 0) close(ready_);
}

void Target::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // The blocking waitpid reaps the killed child, so no zombie keeps its pid.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool Target::WaitExec() {
    if (pid_ <= 0 || ready_ < 0) return false;
    // The pipe ends when the child waits without an exec, and at the exec
    // (close-on-exec), after which its exe link names the new program.
    char byte;
    // The child never writes, so 0 (end of file) is the only ready signal; a byte or an error
    // fails.
    if (read(ready_, &byte, 1) != 0) return false;
    if (!execs_) return true;
    struct stat own;
    if (stat("/proc/self/exe", &own) != 0) return false;
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    // Polls until the child's exe link names a file other than this test binary (by device and
    // inode): 2500 tries 2 ms apart, about 5 seconds.
    for (int i = 0; i < 2500; ++i) {
        struct stat running;
        if (stat(link.c_str(), &running) == 0 &&
            (running.st_dev != own.st_dev || running.st_ino != own.st_ino)) {
            return true;
        }
        // A child that exited, for example after a failed exec, is reaped here, and the wait
        // fails.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        usleep(2000);
    }
    return false;
}

AppCgroup::AppCgroup(const std::string& app_id) {
    std::string mount, own;
    if (!UnifiedCgroup(mount, own)) return;
    // A root cgroup is written "/", which would double the slash if appended.
    std::string path = mount + (own == "/" ? "" : own);
    // Each level is made in turn below a folder named with this process's pid. A failed mkdir
    // leaves leaf_ empty, and the levels already made are still removed by the destructor.
    for (const std::string& part : {"zelk-test-" + std::to_string(getpid()),
                                    std::string("user.slice"), std::string("user-0.slice"),
                                    std::string("app.slice"), "app-test-" + app_id + "-1.scope"}) {
        path += "/" + part;
        if (mkdir(path.c_str(), 0755) != 0) return;
        made_.push_back(path);
    }
    leaf_ = path;
}

AppCgroup::~AppCgroup() {
    // Removed innermost first, because rmdir fails on a cgroup that still has child cgroups.
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) rmdir(folder->c_str());
}

bool AppCgroup::Enter() const {
    const std::string procs = leaf_ + "/cgroup.procs";
    OwnedFd file(open(procs.c_str(), O_WRONLY | O_CLOEXEC));
    // Writing "0" to cgroup.procs moves the writing process itself, which is why a forked child
    // can call Enter to move only itself.
    return file.valid() && write(file.get(), "0", 1) == 1;
}

}  // namespace zelk::testing
