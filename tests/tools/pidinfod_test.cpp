// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-information daemon, run as a real process of the test on
// "/tmp/.zelk.dom" in the private namespace.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ac/pid_info_client.h"
#include "common/proc_identity.h"
#include "pidinfod_client.h"
#include "support/child_program.h"
#include "support/fake_pid_info_daemon.h"
#include "support/scratch_dir.h"
#include "zelk_ac_version.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::testing::ChildProgram;
using zelk::testing::Identity;
using zelk::testing::ReadFile;
using zelk::testing::ScratchDir;
using zelk::testing::SpawnOptions;
using zelk::testing::WaitForSocket;
using zelk::testing::WriteFile;

constexpr uid_t kNobody = 65534;

std::unique_ptr<ChildProgram> StartDaemon(const std::vector<std::string>& extra = {},
                                          SpawnOptions options = {}) {
    std::vector<std::string> argv = {ZELK_PIDINFOD_PATH};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProgram>(argv, options);
}

// What the daemon should answer for pid, by the library's own readers.
Identity Expected(int pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return {};
    return {GetPidExePath(pid), GetQuorvaneApplicationId(pid)};
}

// A client speaking the protocol directly, for pipelined and split requests;
// requests by pid are answered without a status byte.
class RawClient : public zelk::testing::IdentityClient {
public:
    using zelk::testing::IdentityClient::IdentityClient;
    using zelk::testing::IdentityClient::Read;

    bool Read(Identity& ret) {
        zelk::testing::Answer answer;
        if (!Read(false, answer)) return false;
        ret.exe_path = answer.exe_path;
        ret.app_id = answer.app_id;
        return true;
    }
};

bool operator==(const Identity& a, const Identity& b) {
    return a.exe_path == b.exe_path && a.app_id == b.app_id;
}

// A few real processes with known executables, and pids that name none.
class Processes {
public:
    Processes() {
        pids_.push_back(getpid());
        for (const char* program : {"/bin/sleep", "/usr/bin/tail"}) {
            pid_t child = fork();
            if (child == 0) {
                if (std::strcmp(program, "/bin/sleep") == 0) {
                    execl(program, "sleep", "600", static_cast<char*>(nullptr));
                } else {
                    execl(program, "tail", "-f", "/dev/null", static_cast<char*>(nullptr));
                }
                _exit(127);
            }
            children_.push_back(child);
            pids_.push_back(child);
            char* real = realpath(program, nullptr);
            executables_[child] = real ? real : "";
            std::free(real);
        }
        pid_t gone = fork();
        if (gone == 0) _exit(0);
        waitpid(gone, nullptr, 0);
        pids_.push_back(gone);
        pids_.push_back(0);
        pids_.push_back(-1);
        pids_.push_back(INT_MAX);
    }
    ~Processes() {
        for (pid_t child : children_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    // Waits until every child runs its own executable.
    bool Ready() {
        for (int i = 0; i < 1000; ++i) {
            bool all = true;
            for (pid_t child : children_) all = all && GetPidExePath(child) == executables_[child];
            if (all) return true;
            usleep(2000);
        }
        return false;
    }
    const std::vector<int>& pids() const { return pids_; }
    std::map<int, Identity> Table() const {
        std::map<int, Identity> table;
        for (int pid : pids_) table[pid] = Expected(pid);
        return table;
    }
    const std::string& executable(pid_t child) { return executables_[child]; }
    pid_t child(size_t i) const { return children_[i]; }

private:
    std::vector<int> pids_;
    std::vector<pid_t> children_;
    std::map<pid_t, std::string> executables_;
};

class PidInfoDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        zelk::testing::ResetLibraryConnection();
        unlink(kPidInfoSocketPath);
    }
    void TearDown() override { zelk::testing::ResetLibraryConnection(); }
};

TEST_F(PidInfoDaemon, LibraryLearnsRealProcessesThroughTheDaemon) {
    Processes processes;
    ASSERT_TRUE(processes.Ready());
    auto daemon = StartDaemon();
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();

    struct stat socket_file;
    ASSERT_EQ(lstat(kPidInfoSocketPath, &socket_file), 0);
    EXPECT_TRUE(S_ISSOCK(socket_file.st_mode));
    EXPECT_EQ(socket_file.st_mode & 07777, 0666u);
    EXPECT_EQ(socket_file.st_uid, 0u);

    char own[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", own, sizeof own - 1);
    ASSERT_GT(length, 0);
    own[length] = '\0';
    std::string exe, id;
    ASSERT_EQ(get_pid_info(getpid(), exe, id), 0);
    EXPECT_EQ(exe, own);
    EXPECT_EQ(id, GetQuorvaneApplicationId(getpid()));

    pid_t sleeper = processes.child(0);
    ASSERT_EQ(get_pid_info(sleeper, exe, id), 0);
    EXPECT_EQ(exe, processes.executable(sleeper));

    for (int pid : processes.pids()) {
        Identity expected = Expected(pid);
        exe = id = "unchanged";
        ASSERT_EQ(get_pid_info(pid, exe, id), 0) << pid;
        EXPECT_EQ(exe, expected.exe_path) << pid;
        EXPECT_EQ(id, expected.app_id) << pid;
    }
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
}

// Sixty-four clients at once, each with its own mix of pids and its own way
// of sending: one request at a time, pipelined batches, or requests split
// across sends. Every reply must be the one for that client's request.
TEST_F(PidInfoDaemon, ManyConcurrentClientsEachGetTheirOwnAnswers) {
    constexpr int kClients = 64;
    constexpr int kRequests = 10000;
    Processes processes;
    ASSERT_TRUE(processes.Ready());
    const std::map<int, Identity> table = processes.Table();
    const std::vector<int>& pids = processes.pids();
    auto daemon = StartDaemon();
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();

    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            RawClient client;
            if (!client.connected()) {
                ++failed;
                return;
            }
            const int style = c % 3;
            const int batch = style == 0 ? 1 : 1 + c % 97;
            int sent = 0;
            while (sent < kRequests) {
                std::vector<int> requests;
                for (int k = 0; k < batch && sent + k < kRequests; ++k) {
                    requests.push_back(pids[(static_cast<size_t>(c) * 7 + sent + k) % pids.size()]);
                }
                bool ok;
                if (style == 2) {
                    // Cut the batch's bytes at odd places: no send holds a
                    // whole number of requests.
                    const char* bytes = reinterpret_cast<const char*>(requests.data());
                    size_t size = requests.size() * sizeof(int);
                    size_t cut = 1 + static_cast<size_t>(c + sent) % 3;
                    ok = true;
                    for (size_t at = 0; ok && at < size; at += cut, cut = cut % 5 + 2) {
                        ok = client.Send(bytes + at, std::min(cut, size - at));
                    }
                } else {
                    ok = client.SendPids(requests);
                }
                if (!ok) {
                    ++failed;
                    return;
                }
                for (int pid : requests) {
                    Identity answer;
                    if (!client.Read(answer)) {
                        ++failed;
                        return;
                    }
                    if (!(answer == table.at(pid))) ++wrong;
                }
                sent += static_cast<int>(requests.size());
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
}

// Clients that connect and go quiet, stop in the middle of a request, or
// send requests without ever reading replies must not hold up anyone else,
// nor make the daemon buffer without bound.
TEST_F(PidInfoDaemon, StalledClientsDoNotDelayOthers) {
    auto daemon = StartDaemon();
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();
    const int self = getpid();
    const Identity expected = Expected(self);

    RawClient silent;
    RawClient half;
    RawClient flooder;
    ASSERT_TRUE(silent.connected() && half.connected() && flooder.connected());
    ASSERT_TRUE(half.Send(&self, 2));

    // The flooder writes until its socket is full: the daemon must stop
    // reading from it once its replies are not taken.
    std::vector<int> burst(1024, self);
    size_t flooded = 0;
    const size_t kCeiling = 4u << 20;
    while (flooded < kCeiling) {
        ssize_t n = send(flooder.fd(), burst.data(), burst.size() * sizeof(int),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            usleep(50000);
            n = send(flooder.fd(), burst.data(), burst.size() * sizeof(int),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) break;  // still full after a while: the daemon stopped reading
        }
        flooded += static_cast<size_t>(n);
    }
    ASSERT_LT(flooded, kCeiling) << "the daemon kept reading from a client that reads nothing";
    ASSERT_EQ(flooded % sizeof(int), 0u);

    // Meanwhile a well-behaved client is served.
    RawClient polite;
    ASSERT_TRUE(polite.connected());
    for (int i = 0; i < 200; ++i) {
        Identity answer;
        ASSERT_TRUE(polite.SendPids({self}));
        ASSERT_TRUE(polite.Read(answer)) << "request " << i;
        ASSERT_TRUE(answer == expected);
    }

    // The half request is completed later and answered.
    ASSERT_TRUE(half.Send(reinterpret_cast<const char*>(&self) + 2, 2));
    Identity answer;
    ASSERT_TRUE(half.Read(answer));
    EXPECT_TRUE(answer == expected);

    // Once the flooder reads, it gets every reply, in order.
    for (size_t i = 0; i < flooded / sizeof(int); ++i) {
        ASSERT_TRUE(flooder.Read(answer)) << "reply " << i;
        ASSERT_TRUE(answer == expected) << "reply " << i;
    }
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
}

// Any local user can ask about processes whose executable cannot be read,
// or about other users' processes, which the daemon refuses with a log line;
// neither must turn into a log line per request.
TEST_F(PidInfoDaemon, BogusAndRefusedRequestsDoNotFloodTheLog) {
    pid_t zombie = fork();  // exists, but its executable link is gone
    if (zombie == 0) _exit(0);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    pid_t vanished = fork();
    if (vanished == 0) _exit(0);
    waitpid(vanished, nullptr, 0);
    auto daemon = StartDaemon({"--log-stderr"});
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();

    RawClient client;
    ASSERT_TRUE(client.connected());
    std::vector<int> requests;
    for (int i = 0; i < 100; ++i) {
        requests.insert(requests.end(), {zombie, vanished, 0, -1});
    }
    ASSERT_TRUE(client.SendPids(requests));
    for (size_t i = 0; i < requests.size(); ++i) {
        Identity answer;
        ASSERT_TRUE(client.Read(answer));
        EXPECT_EQ(answer.exe_path, "") << requests[i];
    }
    // Nothing to name is not worth a line.
    EXPECT_EQ(daemon->ErrorOutput(), "");

    const std::vector<zelk::testing::Query> refused(100, zelk::testing::ProcessQuery(getpid()));
    std::vector<zelk::testing::Answer> answers;
    ASSERT_TRUE(zelk::testing::AskAs(kNobody, refused, answers));
    for (const zelk::testing::Answer& answer : answers) EXPECT_EQ(answer.exe_path, "");
    EXPECT_EQ(daemon->Terminate(), 0);
    waitpid(zombie, nullptr, 0);

    const std::string refusal = "uid " + std::to_string(kNobody) + " asked about process " +
                                std::to_string(getpid()) +
                                ", which is not its own; answered with nothing\n";
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += refusal;
    EXPECT_EQ(daemon->ErrorOutput(), expected);
}

// A process that another process traces could be made to do anything by
// its tracer: it gets no identity, and the daemon logs why. Once the tracer
// is gone, it is known again.
TEST_F(PidInfoDaemon, TracedProcessGetsNoIdentity) {
    Processes processes;
    ASSERT_TRUE(processes.Ready());
    const pid_t sleeper = processes.child(0);
    auto daemon = StartDaemon({"--log-stderr"});
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();

    int attached[2];
    ASSERT_EQ(pipe(attached), 0);
    pid_t tracer = fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        if (ptrace(PTRACE_SEIZE, sleeper, nullptr, nullptr) != 0 ||
            write(attached[1], "x", 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(attached[1]);
    char byte;
    ASSERT_EQ(read(attached[0], &byte, 1), 1);
    close(attached[0]);

    std::string exe = "unchanged", id = "unchanged";
    ASSERT_EQ(get_pid_info(sleeper, exe, id), 0);
    EXPECT_EQ(exe, "");
    EXPECT_EQ(id, "");
    kill(tracer, SIGKILL);
    waitpid(tracer, nullptr, 0);
    ASSERT_EQ(get_pid_info(sleeper, exe, id), 0);
    EXPECT_EQ(exe, processes.executable(sleeper));

    EXPECT_EQ(daemon->Terminate(), 0);
    EXPECT_EQ(daemon->ErrorOutput(), "process " + std::to_string(sleeper) +
                                         " is traced by process " + std::to_string(tracer) +
                                         "; answered with no identity\n");
}

// A package upgrade replaces the executable of a running program: the
// program keeps the path it was started from.
TEST_F(PidInfoDaemon, ProgramKeepsItsPathWhenItsExecutableIsReplaced) {
    ScratchDir dir;
    const std::string tool = dir.At("tool");
    const std::string program = ReadFile("/bin/sleep");
    WriteFile(tool, program);
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    ChildProgram running({tool, "30"});
    ASSERT_TRUE(running.started());
    for (int i = 0; i < 500 && GetPidExePath(running.pid()) != tool; ++i) usleep(2000);
    ASSERT_EQ(GetPidExePath(running.pid()), tool);
    ASSERT_EQ(unlink(tool.c_str()), 0);
    WriteFile(tool, program);

    auto daemon = StartDaemon();
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();
    std::string exe, id;
    ASSERT_EQ(get_pid_info(running.pid(), exe, id), 0);
    EXPECT_EQ(exe, tool);
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
}

TEST_F(PidInfoDaemon, SigtermRemovesTheSocketItCreated) {
    auto daemon = StartDaemon();
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();
    RawClient client;  // a connected client does not keep it from stopping
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
    struct stat st;
    EXPECT_NE(lstat(kPidInfoSocketPath, &st), 0);
}

// The daemon's own socket at the path: a socket owned by root with mode
// 0666 that is not the file numbered other (what lay there before).
bool DaemonSocketAtPath(ino_t other = 0) {
    struct stat st;
    return lstat(kPidInfoSocketPath, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & 07777) == 0666 && st.st_ino != other;
}

ino_t InodeAtPath() {
    struct stat st;
    return lstat(kPidInfoSocketPath, &st) == 0 ? st.st_ino : 0;
}

// A fresh library query reaches the real daemon.
bool AnsweredByDaemon() {
    zelk::testing::ResetLibraryConnection();
    std::string exe, id;
    return get_pid_info(getpid(), exe, id) == 0 && exe == GetPidExePath(getpid());
}

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Folders the daemon moved out of its way: /tmp/.zelk.dom.<random>.
int MovedFolders() {
    int count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> tmp(opendir("/tmp"), closedir);
    while (struct dirent* entry = tmp ? readdir(tmp.get()) : nullptr) {
        if (std::strncmp(entry->d_name, ".zelk.dom.", 10) == 0 && entry->d_type == DT_DIR) ++count;
    }
    return count;
}

void RemoveMovedFolders() {
    std::unique_ptr<DIR, int (*)(DIR*)> tmp(opendir("/tmp"), closedir);
    std::vector<std::string> moved;
    while (struct dirent* entry = tmp ? readdir(tmp.get()) : nullptr) {
        if (std::strncmp(entry->d_name, ".zelk.dom.", 10) == 0) moved.push_back(entry->d_name);
    }
    for (const std::string& name : moved) zelk::testing::RemoveTree("/tmp/" + name);
}

// A process of another user that binds a socket at the path and listens on
// it until the object goes away.
class Squatter {
public:
    Squatter() {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, kPidInfoSocketPath);
            if (setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0 ||
                bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
                listen(fd, 16) != 0 || write(ready[1], "x", 1) != 1) {
                _exit(1);
            }
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte;
        listening_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Squatter() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

std::unique_ptr<Squatter> g_squatter;
std::unique_ptr<zelk::testing::FakePidInfoDaemon> g_other_daemon;

// What someone leaves at the socket path, before start-up or while the
// daemon runs (after a /tmp clean-up removed its socket).
struct Obstacle {
    const char* name;
    void (*make)();
    bool folder;
};

void MakeNothing() {}
void MakeRegularFile() {
    std::ofstream(kPidInfoSocketPath) << "keep me";
    chmod(kPidInfoSocketPath, 0600);
}
void MakeSymlinkToMissing() { symlink("/tmp/zelk-target", kPidInfoSocketPath); }
void MakeSymlinkToFile() {
    std::ofstream("/tmp/zelk-target") << "keep me";
    chmod("/tmp/zelk-target", 0600);
    symlink("/tmp/zelk-target", kPidInfoSocketPath);
}
void MakeDirectory() {
    mkdir(kPidInfoSocketPath, 0700);
    std::ofstream(std::string(kPidInfoSocketPath) + "/inside") << "keep me";
}
void MakeStaleSocket() {
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kPidInfoSocketPath);
    bind(stale, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
    close(stale);
}
void MakeLiveSocketOfAnotherUser() {
    g_squatter = std::make_unique<Squatter>();
    ASSERT_TRUE(g_squatter->listening());
}

void PrintTo(const Obstacle& o, std::ostream* os) { *os << o.name; }

class Squatting : public PidInfoDaemon, public ::testing::WithParamInterface<Obstacle> {
protected:
    void TearDown() override {
        g_squatter.reset();
        g_other_daemon.reset();
        unlink(kPidInfoSocketPath);
        RemoveMovedFolders();
        unlink("/tmp/zelk-target");
        PidInfoDaemon::TearDown();
    }

    // A symbolic link's target is never touched; a folder is kept, moved
    // aside with what it holds.
    void ExpectObstacleKept(bool had_target) {
        struct stat target;
        EXPECT_EQ(lstat("/tmp/zelk-target", &target) == 0, had_target);
        if (had_target) {
            EXPECT_EQ(target.st_mode & 07777, 0600u);
            EXPECT_EQ(ReadFile("/tmp/zelk-target"), "keep me");
        }
        EXPECT_EQ(MovedFolders(), GetParam().folder ? 1 : 0);
    }
};

TEST_P(Squatting, BeforeStartUpTheDaemonTakesThePath) {
    GetParam().make();
    const ino_t squatted = InodeAtPath();
    const bool had_target = access("/tmp/zelk-target", F_OK) == 0;

    auto daemon = StartDaemon();
    ASSERT_TRUE(Eventually([&] { return DaemonSocketAtPath(squatted); })) << daemon->ErrorOutput();
    EXPECT_TRUE(AnsweredByDaemon()) << daemon->ErrorOutput();
    ExpectObstacleKept(had_target);
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
    struct stat st;
    EXPECT_NE(lstat(kPidInfoSocketPath, &st), 0);
}

// The socket removed while the daemon runs (as a /tmp clean-up does), and
// something else put there: the daemon puts its socket back.
TEST_P(Squatting, WhileRunningTheDaemonPutsItsSocketBack) {
    auto daemon = StartDaemon();
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();
    const ino_t first = InodeAtPath();
    ASSERT_EQ(unlink(kPidInfoSocketPath), 0);
    GetParam().make();
    const ino_t squatted = InodeAtPath();
    const bool had_target = access("/tmp/zelk-target", F_OK) == 0;

    ASSERT_TRUE(Eventually([&] { return DaemonSocketAtPath(squatted) && InodeAtPath() != first; }))
        << daemon->ErrorOutput();
    EXPECT_TRUE(AnsweredByDaemon()) << daemon->ErrorOutput();
    ExpectObstacleKept(had_target);
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, Squatting,
    ::testing::Values(Obstacle{"Nothing", MakeNothing, false},
                      Obstacle{"RegularFile", MakeRegularFile, false},
                      Obstacle{"SymlinkToMissing", MakeSymlinkToMissing, false},
                      Obstacle{"SymlinkToFile", MakeSymlinkToFile, false},
                      Obstacle{"Directory", MakeDirectory, true},
                      Obstacle{"StaleSocket", MakeStaleSocket, false},
                      Obstacle{"LiveSocketOfAnotherUser", MakeLiveSocketOfAnotherUser, false}),
    [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

// Clients believe any daemon running as root; one that took the path is
// left alone, not fought over.
TEST_F(PidInfoDaemon, LeavesThePathToAnotherDaemonRunningAsRoot) {
    auto daemon = StartDaemon();
    ASSERT_TRUE(WaitForSocket(kPidInfoSocketPath)) << daemon->ErrorOutput();
    ASSERT_EQ(unlink(kPidInfoSocketPath), 0);
    zelk::testing::FakePidInfoDaemon other(
        zelk::testing::FakePidInfoDaemon::FromTable({{getpid(), {"/fake", ""}}}));
    ASSERT_TRUE(other.listening());
    const ino_t others = InodeAtPath();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(InodeAtPath(), others);
    std::string exe, id;
    ASSERT_EQ(get_pid_info(getpid(), exe, id), 0);
    EXPECT_EQ(exe, "/fake");
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
    EXPECT_EQ(InodeAtPath(), others);
}

// Started while another daemon serves the path, it takes the path over.
TEST_F(PidInfoDaemon, TakesThePathFromAnotherDaemon) {
    zelk::testing::FakePidInfoDaemon other(
        zelk::testing::FakePidInfoDaemon::FromTable({{getpid(), {"/fake", ""}}}));
    ASSERT_TRUE(other.listening());
    const ino_t others = InodeAtPath();
    auto daemon = StartDaemon();
    ASSERT_TRUE(Eventually([&] { return DaemonSocketAtPath(others); })) << daemon->ErrorOutput();
    EXPECT_TRUE(AnsweredByDaemon());
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
}

// Copies file into dir as mode 0755 and returns the copy's path.
std::string CopyExecutable(const std::string& file, const std::string& dir) {
    const std::string target = dir + "/" + file.substr(file.rfind('/') + 1);
    WriteFile(target, ReadFile(file));
    EXPECT_EQ(chmod(target.c_str(), 0755), 0) << target;
    return target;
}

TEST_F(PidInfoDaemon, RefusesToRunAsAnotherUser) {
    // The build tree may lie where other users cannot reach it (a clone in
    // root's home): run a copy of the daemon and its library from this
    // test's private /tmp instead.
    ScratchDir copy;
    ASSERT_EQ(chmod(copy.path().c_str(), 0755), 0);
    const std::string daemon_copy = CopyExecutable(ZELK_PIDINFOD_PATH, copy.path());
    CopyExecutable(ZELK_AC_LIBRARY_PATH, copy.path());

    SpawnOptions as_nobody;
    as_nobody.uid = kNobody;
    auto daemon = std::make_unique<ChildProgram>(
        std::vector<std::string>{"/usr/bin/env", "LD_LIBRARY_PATH=" + copy.path(), daemon_copy},
        as_nobody);
    EXPECT_EQ(daemon->Wait(), 1);
    EXPECT_NE(daemon->ErrorOutput().find("must run as root"), std::string::npos)
        << daemon->ErrorOutput();
    struct stat st;
    EXPECT_NE(lstat(kPidInfoSocketPath, &st), 0);
}

// A socket listening at the daemon's path, as systemd passes one; -1 when
// it cannot be made.
int ListeningSocket() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kPidInfoSocketPath);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Started by systemd, it serves the socket it is passed and leaves the file
// to systemd when it stops.
TEST_F(PidInfoDaemon, ServesAnActivatedSocket) {
    const int listener = ListeningSocket();
    ASSERT_GE(listener, 0);
    SpawnOptions activated;
    activated.activated_fd = listener;
    // --socket is ignored when a socket is passed.
    auto daemon = StartDaemon({"--socket", "/tmp/unused.sock"}, activated);
    close(listener);

    std::string exe, id;
    ASSERT_EQ(get_pid_info(getpid(), exe, id), 0);
    EXPECT_EQ(exe, GetPidExePath(getpid())) << daemon->ErrorOutput();
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
    struct stat st;
    EXPECT_EQ(lstat(kPidInfoSocketPath, &st), 0);
    EXPECT_NE(lstat("/tmp/unused.sock", &st), 0);
}

// Its path removed, an activated daemon puts a socket of its own there.
TEST_F(PidInfoDaemon, PutsAnActivatedSocketBackWhenRemoved) {
    const int listener = ListeningSocket();
    ASSERT_GE(listener, 0);
    SpawnOptions activated;
    activated.activated_fd = listener;
    auto daemon = StartDaemon({}, activated);
    close(listener);
    ASSERT_TRUE(AnsweredByDaemon()) << daemon->ErrorOutput();

    ASSERT_EQ(unlink(kPidInfoSocketPath), 0);
    ASSERT_TRUE(Eventually([] { return DaemonSocketAtPath(); })) << daemon->ErrorOutput();
    EXPECT_TRUE(AnsweredByDaemon()) << daemon->ErrorOutput();
    EXPECT_EQ(daemon->Terminate(), 0) << daemon->ErrorOutput();
}

TEST_F(PidInfoDaemon, PrintsItsVersion) {
    ScratchDir out;
    SpawnOptions options;
    options.output_file = out.At("version");
    auto daemon = StartDaemon({"--version"}, options);
    EXPECT_EQ(daemon->Wait(), 0);
    EXPECT_EQ(ReadFile(out.At("version")), "zelk-pidinfod " +
                                               std::to_string(ZELK_AC_VERSION_MAJOR) + "." +
                                               std::to_string(ZELK_AC_VERSION_MINOR) + "." +
                                               std::to_string(ZELK_AC_VERSION_PATCH) + "\n");
}

TEST_F(PidInfoDaemon, OtherSocketPathOption) {
    auto daemon = StartDaemon({"--socket", "/tmp/other.sock"});
    ASSERT_TRUE(WaitForSocket("/tmp/other.sock")) << daemon->ErrorOutput();
    RawClient client("/tmp/other.sock");
    ASSERT_TRUE(client.connected());
    Identity answer;
    ASSERT_TRUE(client.SendPids({getpid()}));
    ASSERT_TRUE(client.Read(answer));
    EXPECT_TRUE(answer == Expected(getpid()));
    EXPECT_EQ(daemon->Terminate(), 0);
    struct stat st;
    EXPECT_NE(lstat("/tmp/other.sock", &st), 0);
}

}  // namespace
