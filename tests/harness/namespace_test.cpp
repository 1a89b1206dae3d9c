// SPDX-License-Identifier: LGPL-2.1-or-later
// The namespace runner gives each test empty, private configuration roots and
// a private /tmp, and keeps the trees the test needs reachable.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long kTmpfsMagic = 0x01021994;

bool IsTmpfs(const char* dir) {
    struct statfs fs;
    return statfs(dir, &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic;
}

int CountEntries(const char* dir) {
    DIR* stream = opendir(dir);
    if (!stream) return -1;
    int count = 0;
    while (dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    }
    closedir(stream);
    return count;
}

TEST(NamespaceRunner, ConfigurationRootsAreEmptyTmpfs) {
    for (const char* dir : {"/usr/share/qel", "/etc/qel", "/var/lib/qel"}) {
        SCOPED_TRACE(dir);
        EXPECT_TRUE(IsTmpfs(dir));
        EXPECT_EQ(CountEntries(dir), 0);
    }
}

TEST(NamespaceRunner, TmpIsPrivateTmpfsWithoutDaemonSocket) {
    EXPECT_TRUE(IsTmpfs("/tmp"));
    struct stat st;
    EXPECT_NE(lstat("/tmp/.zelk.dom", &st), 0);
}

TEST(NamespaceRunner, RootsAreWritable) {
    ASSERT_EQ(mkdir("/etc/qel/zelk", 0755), 0);
    FILE* f = std::fopen("/etc/qel/zelk/probe", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(NamespaceRunner, SourceTreeStaysReachable) {
    struct stat st;
    EXPECT_EQ(stat(ZELK_TEST_SOURCE_DIR "/run-in-namespace.sh", &st), 0);
}

std::string LinkTarget(const char* path) {
    char target[256];
    ssize_t length = readlink(path, target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// With ZELK_NS_PID=1, PID 1 lives in the test's mount namespace, so its view
// of the file system (/proc/1/root) is the test's, private /tmp included.
TEST(NamespaceRunner, PidOneSharesTheTestsViewWhenAsked) {
    const char* pid_namespace = std::getenv("ZELK_NS_PID");
    if (!pid_namespace || std::strcmp(pid_namespace, "1") != 0) {
        GTEST_SKIP() << "run without ZELK_NS_PID=1";
    }
    EXPECT_NE(getpid(), 1);
    EXPECT_EQ(LinkTarget("/proc/1/ns/mnt"), LinkTarget("/proc/self/ns/mnt"));
    EXPECT_EQ(LinkTarget("/proc/1/ns/pid"), LinkTarget("/proc/self/ns/pid"));
    const std::string probe = "/tmp/pid-one-probe";
    FILE* f = std::fopen(probe.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct stat seen;
    EXPECT_EQ(stat(("/proc/1/root" + probe).c_str(), &seen), 0);
}

}  // namespace
