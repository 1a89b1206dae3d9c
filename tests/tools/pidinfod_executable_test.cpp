// SPDX-License-Identifier: LGPL-2.1-or-later
// The real identity daemon names an executable only when the path, as the
// host sees it, is the very file the process runs. The test runs in a PID
// namespace of its own (ZELK_NS_PID=1), so the host's view is the test's
// mount namespace; the processes asked about make their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/identity_protocol.h"
#include "pidinfod_client.h"
#include "support/child_program.h"
#include "support/scratch_dir.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::identity::IdentityStatus;
using zelk::testing::Answer;
using zelk::testing::AppCgroup;
using zelk::testing::ChildProgram;
using zelk::testing::ConnectionQuery;
using zelk::testing::ProcessQuery;
using zelk::testing::ReadFile;
using zelk::testing::ScratchDir;
using zelk::testing::Target;
using zelk::testing::TargetOptions;
using zelk::testing::WriteFile;

constexpr char kAppId[] = "org.zelk.Probe";

// What the process does before it runs the program at dir/granted.
enum class Setup {
    kNone,           // runs it as the host sees it
    kOwnNamespace,   // in a mount namespace of its own, nothing changed
    kBoundImpostor,  // there, with another program bound over the path
    kPrivateFolder,  // there, from a folder only that namespace has
};

struct Case {
    const char* name;
    Setup setup;
    bool replaced_while_running;  // the file at the path is removed and written anew
    IdentityStatus expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

bool CopyFile(const std::string& from, const std::string& to) {
    const std::string content = ReadFile(from);
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && written && !content.empty();
}

class ExecutableCheck : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        unlink(kPidInfoSocketPath);
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        ASSERT_TRUE(CopyFile("/bin/sleep", granted_));
        ASSERT_TRUE(CopyFile("/bin/sleep", impostor_));  // same code, another file
        ASSERT_EQ(mkdir(private_.c_str(), 0755), 0);
        daemon_ = std::make_unique<ChildProgram>(
            std::vector<std::string>{ZELK_PIDINFOD_PATH, "--log-stderr"});
        ASSERT_TRUE(zelk::testing::WaitForSocket(kPidInfoSocketPath)) << daemon_->ErrorOutput();
    }
    void TearDown() override { EXPECT_EQ(daemon_->Terminate(), 0) << daemon_->ErrorOutput(); }

    ScratchDir dir_;
    const std::string granted_ = dir_.At("granted");
    const std::string impostor_ = dir_.At("impostor");
    const std::string private_ = dir_.At("private");
    std::unique_ptr<ChildProgram> daemon_;
};

TEST_P(ExecutableCheck, PathMustNameTheRunningFileInTheHostsView) {
    const Case& c = GetParam();
    AppCgroup cgroup(kAppId);
    const std::string expected_app = cgroup.valid() ? kAppId : "";
    const std::string program = c.setup == Setup::kPrivateFolder ? private_ + "/granted" : granted_;

    TargetOptions options;
    options.argv = {program, "300"};
    options.prepare = [&] {
        if (cgroup.valid() && !cgroup.Enter()) return false;
        if (c.setup == Setup::kNone) return true;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return false;
        }
        switch (c.setup) {
            case Setup::kBoundImpostor:
                return mount(impostor_.c_str(), granted_.c_str(), nullptr, MS_BIND, nullptr) == 0;
            case Setup::kPrivateFolder:
                return mount("zelk-test", private_.c_str(), "tmpfs", 0, "mode=0755") == 0 &&
                       CopyFile(granted_, program);
            default:
                return true;
        }
    };
    Target target(options);
    ASSERT_TRUE(target.WaitExec());
    if (c.replaced_while_running) {
        ASSERT_EQ(unlink(granted_.c_str()), 0);
        ASSERT_TRUE(CopyFile(impostor_, granted_));
    }

    std::vector<Answer> answers;
    ASSERT_TRUE(zelk::testing::Ask({ConnectionQuery(target.pid(), 0), ProcessQuery(target.pid())},
                                   answers));
    const bool identified = c.expected == IdentityStatus::kIdentified;
    const std::string expected_exe = identified ? program : "";
    EXPECT_EQ(answers[0], (Answer{static_cast<int>(c.expected), expected_exe, expected_app}));
    EXPECT_EQ(answers[1], (Answer{-1, expected_exe, expected_app}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableCheck,
    ::testing::Values(Case{"Genuine", Setup::kNone, false, IdentityStatus::kIdentified},
                      Case{"GenuineFromOwnMountNamespace", Setup::kOwnNamespace, false,
                           IdentityStatus::kIdentified},
                      Case{"ProgramBoundOverThePath", Setup::kBoundImpostor, false,
                           IdentityStatus::kOtherNamespace},
                      Case{"PathOnlyInItsOwnNamespace", Setup::kPrivateFolder, false,
                           IdentityStatus::kOtherNamespace},
                      Case{"ReplacedWhileRunningInPidOnesNamespace", Setup::kNone, true,
                           IdentityStatus::kIdentified},
                      Case{"ReplacedWhileRunningInOwnNamespace", Setup::kOwnNamespace, true,
                           IdentityStatus::kOtherNamespace}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A file bound over the path in another mount namespace and removed reads
// like a program replaced while it runs ("path (deleted)"); a process of
// the host's namespace can run it through that namespace's /proc/PID/root.
// It lies on that namespace's mount, not on the host's: not the host's file.
TEST_P(ExecutableCheck, ARemovedFileBoundElsewhereIsNoReplacedProgram) {
    if (GetParam().setup != Setup::kNone || GetParam().replaced_while_running) return;
    TargetOptions binder;
    binder.argv = {"/bin/sleep", "300"};
    binder.prepare = [&] {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(impostor_.c_str(), granted_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    Target holder(binder);
    ASSERT_TRUE(holder.WaitExec());
    ASSERT_EQ(unlink(impostor_.c_str()), 0);
    TargetOptions options;
    options.argv = {"/proc/" + std::to_string(holder.pid()) + "/root" + granted_, "300"};
    Target target(options);
    ASSERT_TRUE(target.WaitExec());

    std::vector<Answer> answers;
    ASSERT_TRUE(zelk::testing::Ask({ConnectionQuery(target.pid(), 0)}, answers));
    EXPECT_EQ(answers[0].status, static_cast<int>(IdentityStatus::kOtherNamespace)) << answers[0];
    EXPECT_EQ(answers[0].exe_path, "");
}

}  // namespace
