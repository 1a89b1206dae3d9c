// SPDX-License-Identifier: LGPL-2.1-or-later
// The /proc readers: executable path, and the application id cut out of a
// cgroup file (fed from fixtures, since a test cannot choose its own unit).
#include <gtest/gtest.h>
#include <syslog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/proc_identity.h"
#include "common/proc_identity_internal.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace {

using zelk::testing::LogCapture;
using zelk::testing::LogLine;
using zelk::testing::ReadFile;
using zelk::testing::ScratchDir;
using zelk::testing::WriteFile;

// Builds the path of a cgroup fixture below ZELK_TEST_SOURCE_DIR.
std::string Fixture(const std::string& name) {
    return std::string(ZELK_TEST_SOURCE_DIR) + "/common/fixtures/cgroup/" + name;
}

// One fixture and the ids both readers must give: the FILE-based parser keeps unit-name escapes,
// and the path-based reader removes them.
struct CgroupCase {
    const char* fixture;
    const char* raw_id;      // parseCGroupsPath
    const char* decoded_id;  // after the unit-name escapes are undone
};

// gtest prints a failing parameter through this, so each failure names its fixture.
void PrintTo(const CgroupCase& c, std::ostream* os) { *os << c.fixture; }

class CgroupFixture : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupFixture, YieldsApplicationId) {
    const CgroupCase& c = GetParam();
    // fclose as the deleter closes the file on every exit, including the early return of a failed
    // ASSERT_TRUE.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(Fixture(c.fixture).c_str(), "r"),
                                               std::fclose);
    ASSERT_TRUE(file) << c.fixture;
    EXPECT_EQ(parseCGroupsPath(file.get()), c.raw_id);
    EXPECT_EQ(zelk::ApplicationIdFromCgroupFile(Fixture(c.fixture).c_str()), c.decoded_id);
}

// Only in the escaped-dash fixture do the raw and decoded ids differ, with "\x2d" turning into
// "-"; every case without an application id gives an empty string from both readers.
INSTANTIATE_TEST_SUITE_P(
    Files, CgroupFixture,
    ::testing::Values(
        CgroupCase{"service_unit", "org.foo.Bar", "org.foo.Bar"},
        CgroupCase{"service_unit_under_user_manager", "org.foo.Bar", "org.foo.Bar"},
        CgroupCase{"service_unit_without_newline", "org.foo.Bar", "org.foo.Bar"},
        CgroupCase{"scope_unit", "org.foo.Bar", "org.foo.Bar"},
        CgroupCase{"service_unit_escaped_dash", "org.foo\\x2dbar.App", "org.foo-bar.App"},
        CgroupCase{"system_slice", "", ""}, CgroupCase{"unified_root_after_systemd_line", "", ""},
        CgroupCase{"legacy_systemd_line", "org.foo.Bar", "org.foo.Bar"},
        CgroupCase{"later_systemd_line_wins", "org.new.App", "org.new.App"},
        CgroupCase{"hybrid_unified_line", "org.foo.Bar", "org.foo.Bar"},
        CgroupCase{"app_slice_non_app_unit", "", ""},
        CgroupCase{"service_unit_without_instance", "", ""},
        CgroupCase{"neither_service_nor_scope", "", ""},
        CgroupCase{"session_scope_outside_app_slice", "", ""}, CgroupCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<CgroupCase>& info) {
        // Test names come from the fixture names.
        return std::string(info.param.fixture);
    });

// A missing file gives an empty id rather than an error.
TEST(CgroupFile, MissingFileGivesEmptyId) {
    EXPECT_EQ(zelk::ApplicationIdFromCgroupFile(Fixture("no_such_file").c_str()), "");
}

// Only "\x" followed by two hex digits is decoded, and a short or different escape is copied as
// written. "\\\\x41" gives "\A" because the first backslash, not followed by x, is copied and the
// second starts an escape. Input stops at an embedded NUL.
TEST(UnitNameEscapes, Decode) {
    struct Case {
        std::string raw;
        std::string decoded;
    } cases[] = {
        {"org.foo\\x2dbar", "org.foo-bar"},
        {"\\x41\\x42c", "ABc"},
        {"ends\\x2d", "ends-"},
        {"short\\x2", "short\\x2"},
        {"short\\x", "short\\x"},
        {"\\y41", "\\y41"},
        {"\\\\x41", "\\A"},
        {std::string("cut\0\\x41", 8), "cut"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zelk::DecodeUnitNameEscapes(c.raw), c.decoded) << c.raw;
    }
}

TEST(ExePath, OwnProcessReadsItsExecutable) {
    char expected[PATH_MAX];
    // One byte is kept free for the terminator, since readlink does not write one.
    ssize_t n = readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(n, 0);
    expected[n] = '\0';
    LogCapture log;
    EXPECT_EQ(GetPidExePath(getpid()), expected);
    // Reading a live process logs nothing.
    EXPECT_TRUE(log.lines().empty());
}

TEST(ExePath, ChildInKnownExecutable) {
    // realpath is needed because the link names the file that exec resolved to, which differs from
    // "/bin/sleep" where /bin is itself a link.
    char* real = realpath("/bin/sleep", nullptr);
    ASSERT_NE(real, nullptr);
    std::string expected = real;
    std::free(real);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        // This is reached only if exec fails; _exit leaves the parent's test state and buffers
        // alone in the child.
        _exit(127);
    }
    // The link names the new executable once exec has happened.
    std::string seen;
    // Polls up to 500 times, 2 ms apart, which is about one second, until the child has run exec.
    for (int i = 0; i < 500 && seen != expected; ++i) {
        seen = GetPidExePath(child);
        usleep(2000);
    }
    EXPECT_EQ(seen, expected);
    kill(child, SIGKILL);
    // Reaping after SIGKILL leaves no zombie behind.
    waitpid(child, nullptr, 0);
}

// What happens to the file a process was started from while it runs.
struct ExecutableChange {
    const char* name;
    const char* file_name;
    bool remove;
    bool replace;  // a new file under the same name, as a package upgrade leaves it
};

void PrintTo(const ExecutableChange& c, std::ostream* os) { *os << c.name; }

class ChangedExecutable : public ::testing::TestWithParam<ExecutableChange> {};

// The process still counts as the program started from that path; a file
// that is really named like a deleted one keeps its whole name.
TEST_P(ChangedExecutable, ReadsAsThePathItWasStartedFrom) {
    const ExecutableChange& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.At(c.file_name);
    // The child runs a byte copy of sleep kept in the scratch folder, so the test can remove or
    // replace that file.
    const std::string program = ReadFile("/bin/sleep");
    ASSERT_FALSE(program.empty());
    WriteFile(path, program);
    // The copy needs execute permission before execl can run it.
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(path.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    for (int i = 0; i < 500 && seen != path; ++i) {
        seen = GetPidExePath(child);
        usleep(2000);
    }
    EXPECT_EQ(seen, path);
    // After unlinking, Linux shows the link text with " (deleted)" appended, yet the expectation
    // below is still the bare path.
    if (c.remove) {
        EXPECT_EQ(unlink(path.c_str()), 0);
    }
    // A fresh file at the same path does not change what the running process was started from.
    if (c.replace) WriteFile(path, program);
    // For "tool (deleted)" this means the name's own suffix is kept whole, whether the file was
    // removed or not.
    EXPECT_EQ(GetPidExePath(child), path);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedExecutable,
    ::testing::Values(ExecutableChange{"Removed", "tool", true, false},
                      ExecutableChange{"RemovedAndReplaced", "tool", true, true},
                      ExecutableChange{"NamedLikeDeleted", "tool (deleted)", false, false},
                      ExecutableChange{"NamedLikeDeletedAndRemoved", "tool (deleted)", true,
                                       false}),
    [](const ::testing::TestParamInfo<ExecutableChange>& info) {
        return std::string(info.param.name);
    });

// The pid of a process that has ended and been reaped.
pid_t VanishedPid() {
    pid_t child = fork();
    // The child ends at once and is reaped below, so its /proc entry is gone when the pid is
    // returned.
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

TEST(ExePath, VanishedProcessLogsItsProcPath) {
    pid_t child = VanishedPid();
    ASSERT_GT(child, 0);
    LogCapture log;
    EXPECT_EQ(GetPidExePath(child), "");
    std::string text = "readlink error exePath = /proc/" + std::to_string(child) + "/exe!";
    // Exactly one LOG_ERR line is expected, naming the /proc link that could not be read.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{LOG_ERR, text}}));
}

// Unlike GetPidExePath, a vanished process here gives an empty id with no log line.
TEST(ApplicationId, VanishedProcessGivesEmptyIdSilently) {
    pid_t child = VanishedPid();
    ASSERT_GT(child, 0);
    LogCapture log;
    EXPECT_EQ(GetQuorvaneApplicationId(child), "");
    EXPECT_TRUE(log.lines().empty());
}

TEST(ApplicationId, OwnProcessMatchesItsCgroupFile) {
    // The pid's cgroup file, read directly through the path-based reader, must give the same id.
    std::string own = "/proc/" + std::to_string(getpid()) + "/cgroup";
    EXPECT_EQ(GetQuorvaneApplicationId(getpid()), zelk::ApplicationIdFromCgroupFile(own.c_str()));
}

}  // namespace
