// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing and deleting record files under the fixed roots, in a private
// mount namespace so that read-only and full file systems can be mounted.
// (Tests run as root: permission bits would not stop a write.)
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <set>

#include "config/config_naming.h"
#include "config/config_folder.h"
#include "config/config_reading.h"
#include "config/config_update.h"
#include "config/file_replacement.h"
#include "support/log_capture.h"
#include "support/record_builders.h"
#include "support/scratch_dir.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::testing::LogCapture;
using zelk::testing::LogLine;
using zelk::testing::MakeDirectories;
using zelk::testing::MakeMode;
using zelk::testing::ReadFile;
using zelk::testing::WriteFile;

const std::string kZelk = "/var/lib/qel/zelk";
const std::string kModeFolder = kVarLibModeFolder;
const std::string kModePath = kModeFolder + "/x.mode";

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

class ConfigUpdate : public ::testing::Test {
protected:
    void SetUp() override { previous_umask_ = umask(022); }
    void TearDown() override {
        umask(previous_umask_);
        zelk::SetSyncFunctionForTesting(nullptr);
        zelk::SetAnonymousFilesForTesting(true);
        umount2(kModeFolder.c_str(), MNT_DETACH);
        umount2(kZelk.c_str(), MNT_DETACH);
        zelk::testing::RemoveTree(kZelk);
    }

private:
    mode_t previous_umask_ = 022;
};

TEST_F(ConfigUpdate, WritesPrettyJsonAndMakesParentsWithMode0755) {
    umask(077);  // the folders still end up 0755; the file follows the umask
    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "whitelist")), 0);
    EXPECT_EQ(
        ReadFile(kModePath),
        "{\n    \"mode\": \"whitelist\",\n    \"object\": \"x\",\n    \"version\": \"1.0\"\n}\n");
    EXPECT_EQ(ModeOf(kZelk), 0755u);
    EXPECT_EQ(ModeOf(kModeFolder), 0755u);
    EXPECT_EQ(ModeOf(kModePath), 0600u);
    EXPECT_EQ(Entries(kModeFolder), std::set<std::string>{"x.mode"});
    EXPECT_TRUE(log.lines().empty());

    umask(022);
    const std::string other = kModeFolder + "/y.mode";
    EXPECT_EQ(ConfigFileHelper::UpdateFile(other, MakeMode("y", "blacklist")), 0);
    EXPECT_EQ(ModeOf(other), 0644u);
}

// Whatever the umask, and on both ways of writing, a written file has no
// group or world write bit: loading would refuse it. An existing file
// keeps the rest of its mode.
TEST_F(ConfigUpdate, WrittenFilesAreNeverGroupOrWorldWritable) {
    umask(0);
    for (bool anonymous : {true, false}) {
        SCOPED_TRACE(anonymous ? "anonymous file" : "named temporary");
        zelk::SetAnonymousFilesForTesting(anonymous);
        const std::string fresh = kModeFolder + (anonymous ? "/a.mode" : "/n.mode");
        EXPECT_EQ(ConfigFileHelper::UpdateFile(fresh, MakeMode("x", "whitelist")), 0);
        EXPECT_EQ(ModeOf(fresh), 0644u);
        EXPECT_EQ(ConfigFileHelper::UpdateFileFromJson(fresh + ".json", "{}"), 0);
        EXPECT_EQ(ModeOf(fresh + ".json"), 0644u);

        for (mode_t before : {0666u, 0620u, 0440u}) {
            ASSERT_EQ(chmod(fresh.c_str(), before), 0);
            EXPECT_EQ(ConfigFileHelper::UpdateFile(fresh, MakeMode("x", "deny")), 0);
            EXPECT_EQ(ModeOf(fresh), before & ~022u) << std::oct << before;
        }
    }
}

TEST_F(ConfigUpdate, ExistingFoldersAndFilesKeepModeAndOwner) {
    MakeDirectories(kModeFolder);
    ASSERT_EQ(chmod(kZelk.c_str(), 0700), 0);
    WriteFile(kModePath,
              "old content that is longer than the new one ............................");
    ASSERT_EQ(chmod(kModePath.c_str(), 0640), 0);
    ASSERT_EQ(chown(kModePath.c_str(), 1234, 5678), 0);

    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "deny")), 0);
    EXPECT_EQ(ReadFile(kModePath),
              "{\n    \"mode\": \"deny\",\n    \"object\": \"x\",\n    \"version\": \"1.0\"\n}\n");
    EXPECT_EQ(ModeOf(kZelk), 0700u);
    EXPECT_EQ(ModeOf(kModePath), 0640u);
    struct stat st;
    ASSERT_EQ(stat(kModePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
}

TEST_F(ConfigUpdate, RefusedRecordsTouchNothing) {
    PolicyData no_entries;
    EntityInfoData nameless;
    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "")), -5);
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kZelk + "/policy.d/p.policy", no_entries), -5);
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kZelk + "/entity.d/e.object", nameless), -5);
    EXPECT_FALSE(Exists(kZelk));
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogLine>{
            {LOG_ERR, "ConfigFileHelper::UpdateFile " + kModePath + " failed!"},
            {LOG_ERR, "ConfigFileHelper::UpdateFile " + kZelk + "/policy.d/p.policy failed!"},
            {LOG_ERR, "ConfigFileHelper::UpdateFile " + kZelk + "/entity.d/e.object failed!"}}));
}

TEST_F(ConfigUpdate, WrittenRecordsLoadBackEqual) {
    PolicyData policy;
    policy.policies.resize(1);
    policy.policies[0].subject = "app";
    policy.policies[0].objects.resize(1);
    policy.policies[0].objects[0].object = "viewer";  // no operations: still valid
    EntityInfoData entity;
    entity.name = "viewer";
    entity.type = "object";
    entity.subtype = "file";
    entity.description_zh_CN = "查看器";

    const std::string policy_path = kZelk + "/" + GetConfigFileName(policy);
    const std::string entity_path = kZelk + "/" + GetConfigFileName(entity);
    EXPECT_EQ(ConfigFileHelper::UpdateFile(policy_path, policy), 0);
    EXPECT_EQ(ConfigFileHelper::UpdateFile(entity_path, entity), 0);
    PolicyData policy_back;
    EntityInfoData entity_back;
    EXPECT_EQ(ConfigFileHelper::LoadFromFile(policy_path, policy_back), 0);
    EXPECT_EQ(ConfigFileHelper::LoadFromFile(entity_path, entity_back), 0);
    EXPECT_EQ(policy_back, policy);
    EXPECT_EQ(entity_back, entity);
    // Non-ASCII text is written as UTF-8, not escaped.
    EXPECT_NE(ReadFile(entity_path).find("\"description_zh_CN\": \"查看器\""), std::string::npos);
}

TEST_F(ConfigUpdate, JsonTextIsWrittenUncheckedWithANewline) {
    EXPECT_EQ(ConfigFileHelper::UpdateFileFromJson(kModePath, "not { json"), 0);
    EXPECT_EQ(ReadFile(kModePath), "not { json\n");
    EXPECT_EQ(ConfigFileHelper::UpdateFileFromJson(kModePath, ""), 0);
    EXPECT_EQ(ReadFile(kModePath), "\n");
}

TEST_F(ConfigUpdate, ASymbolicLinkAtThePathIsReplacedNotFollowed) {
    MakeDirectories(kModeFolder);
    const std::string target = kZelk + "/target";
    WriteFile(target, "target");
    ASSERT_EQ(symlink(target.c_str(), kModePath.c_str()), 0);
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "whitelist")), 0);
    EXPECT_EQ(ReadFile(target), "target");
    struct stat st;
    ASSERT_EQ(lstat(kModePath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ConfigUpdate, DeleteFileReturnsRemovesResult) {
    MakeDirectories(kModeFolder + "/empty");
    WriteFile(kModePath, "x");
    EXPECT_EQ(ConfigFileHelper::DeleteFile(kModePath), 0);
    EXPECT_FALSE(Exists(kModePath));
    errno = 0;
    EXPECT_EQ(ConfigFileHelper::DeleteFile(kModePath), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ConfigFileHelper::DeleteFile(kModeFolder + "/empty"), 0);
    EXPECT_FALSE(Exists(kModeFolder + "/empty"));
    EXPECT_EQ(ConfigFileHelper::DeleteFile(kZelk), -1);  // not empty
    EXPECT_EQ(errno, ENOTEMPTY);
}

// Failures the kernel enforces even for root. Each row prepares the tree,
// then one write must fail with the given error and leave the folder as it
// was: the old file byte for byte, no new or temporary file.
TEST_F(ConfigUpdate, FailedWritesReportTheErrorAndKeepThePreviousFile) {
    const std::string previous = "{\"previous\": true}\n";
    ModeData bad_utf8 = MakeMode("x", "whitelist");
    bad_utf8.version = "\xff\xfe";
    ModeData large = MakeMode("x", "whitelist");
    large.version.assign(256 * 1024, 'v');

    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<int()> write;
        int error;
    };
    const Case cases[] = {
        {"read-only folder",
         [] {
             ASSERT_EQ(mount(kModeFolder.c_str(), kModeFolder.c_str(), nullptr, MS_BIND, nullptr),
                       0);
             ASSERT_EQ(mount(nullptr, kModeFolder.c_str(), nullptr,
                             MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
                       0);
         },
         [] { return ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "deny")); }, -EROFS},
        {"read-only folder, text",
         [] {
             ASSERT_EQ(mount(kModeFolder.c_str(), kModeFolder.c_str(), nullptr, MS_BIND, nullptr),
                       0);
             ASSERT_EQ(mount(nullptr, kModeFolder.c_str(), nullptr,
                             MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
                       0);
         },
         [] { return ConfigFileHelper::UpdateFileFromJson(kModePath, "{}"); }, -EROFS},
        {"full file system",
         [] {
             ASSERT_EQ(mount("zelk-full", kModeFolder.c_str(), "tmpfs", 0, "size=64k"), 0);
             WriteFile(kModePath, "{\"previous\": true}\n");
         },
         [&] { return ConfigFileHelper::UpdateFile(kModePath, large); }, -ENOSPC},
        {"string that is not UTF-8", [] {},
         [&] { return ConfigFileHelper::UpdateFile(kModePath, bad_utf8); }, -EILSEQ},
        {"flush fails",
         [] {
             zelk::SetSyncFunctionForTesting([](int) {
                 errno = EIO;
                 return -1;
             });
         },
         [] { return ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "deny")); }, -EIO},
        {"flush fails, text",
         [] {
             zelk::SetSyncFunctionForTesting([](int) {
                 errno = ENOSPC;
                 return -1;
             });
         },
         [] { return ConfigFileHelper::UpdateFileFromJson(kModePath, "{}"); }, -ENOSPC},
        {"path is a folder", [] { MakeDirectories(kModeFolder + "/dir.mode"); },
         [] {
             return ConfigFileHelper::UpdateFile(kModeFolder + "/dir.mode", MakeMode("x", "deny"));
         },
         -EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        MakeDirectories(kModeFolder);
        WriteFile(kModePath, previous);
        c.prepare();
        std::set<std::string> before = Entries(kModeFolder);
        EXPECT_EQ(c.write(), c.error);
        EXPECT_EQ(ReadFile(kModePath), previous);
        EXPECT_EQ(Entries(kModeFolder), before);
    }
}

TEST_F(ConfigUpdate, FolderThatCannotBeMadeGivesItsErrorAndNoFile) {
    MakeDirectories(kZelk);
    ASSERT_EQ(mount(kZelk.c_str(), kZelk.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, kZelk.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "deny")), -EROFS);
    EXPECT_EQ(ConfigFileHelper::UpdateFileFromJson(kModePath, "{}"), -EROFS);
    EXPECT_FALSE(Exists(kModeFolder));

    WriteFile("/etc/qel/file", "");
    EXPECT_EQ(ConfigFileHelper::UpdateFileFromJson("/etc/qel/file/below/x", "{}"), -ENOTDIR);
}

TEST_F(ConfigUpdate, PathsOf4096BytesOrMoreCreateNothing) {
    std::string path = kZelk + "/a/" + std::string(4096, 'b') + "/x.mode";
    EXPECT_EQ(ConfigFileHelper::UpdateFile(path, MakeMode("x", "deny")), -ENAMETOOLONG);
    EXPECT_EQ(ConfigFileHelper::UpdateFileFromJson(path, "{}"), -ENAMETOOLONG);
    EXPECT_FALSE(Exists(kZelk));

    std::string exact = kZelk + "/" + std::string(4096 - kZelk.size() - 1, 'c');
    ASSERT_EQ(exact.size(), 4096u);
    EXPECT_EQ(ConfigFileHelper::UpdateFileFromJson(exact, "{}"), -ENAMETOOLONG);
    EXPECT_FALSE(Exists(kZelk));
}

TEST_F(ConfigUpdate, PathEndingInSlashMakesTheFolderAndWritesNothing) {
    EXPECT_EQ(ConfigFileHelper::UpdateFileFromJson(kModeFolder + "/", "{}"), -EISDIR);
    EXPECT_EQ(ModeOf(kModeFolder), 0755u);
    EXPECT_TRUE(Entries(kModeFolder).empty());
}

// Without anonymous files (as on some file systems) the write takes a
// named temporary file; it behaves the same and leaves nothing behind.
TEST_F(ConfigUpdate, NamedTemporaryWayWritesTheSame) {
    zelk::SetAnonymousFilesForTesting(false);
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "whitelist")), 0);
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "deny")), 0);
    EXPECT_EQ(ReadFile(kModePath),
              "{\n    \"mode\": \"deny\",\n    \"object\": \"x\",\n    \"version\": \"1.0\"\n}\n");
    EXPECT_EQ(Entries(kModeFolder), std::set<std::string>{"x.mode"});
}

// A write removes the leftovers of earlier interrupted writes of the same
// target, and only those.
TEST_F(ConfigUpdate, RemovesStaleTemporariesOfTheSameTarget) {
    MakeDirectories(kModeFolder);
    WriteFile(kModeFolder + "/.x.mode.0123456789ab", "{}");
    WriteFile(kModeFolder + "/.x.mode.ffffffffffff", "");
    WriteFile(kModeFolder + "/.y.mode.0123456789ab", "{}");
    WriteFile(kModeFolder + "/.x.mode.0123456789AB", "{}");
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "deny")), 0);
    EXPECT_EQ(Entries(kModeFolder),
              (std::set<std::string>{"x.mode", ".y.mode.0123456789ab", ".x.mode.0123456789AB"}));
}

// Writers of one target remove each other's temporary files as stale;
// the writer that loses its own starts again, so every write succeeds.
TEST_F(ConfigUpdate, ConcurrentWritersOfOneTargetAllSucceed) {
    MakeDirectories(kModeFolder);
    for (const bool anonymous : {true, false}) {
        SCOPED_TRACE(anonymous ? "anonymous files" : "named temporaries");
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        pid_t children[3];
        for (pid_t& child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                zelk::SetAnonymousFilesForTesting(anonymous);
                close(start[1]);
                char go;
                (void)!read(start[0], &go, 1);  // all begin together
                int failures = 0;
                for (int i = 0; i < 1000; ++i) {
                    const int result =
                        ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "deny"));
                    if (result != 0 && failures++ == 0) {
                        std::fprintf(stderr, "write %d failed: %s\n", i, std::strerror(-result));
                    }
                }
                _exit(failures > 0 ? 1 : 0);
            }
        }
        close(start[0]);
        close(start[1]);
        for (pid_t child : children) {
            int status = -1;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(Entries(kModeFolder), std::set<std::string>{"x.mode"});
    }
}

// A child writes two versions of one record in a loop and is killed at
// random moments, half the time on the named-temporary way, now and then
// after the target was removed. After every kill a load of the folder finds
// the target alone, holding one version or the other (or nothing, while no
// write has completed since the removal), and nothing else but temporary
// files of that target; the next write clears those.
TEST_F(ConfigUpdate, KilledWritersLeaveNothingALoadReads) {
    constexpr int kKills = 1000;
    MakeDirectories(kModeFolder);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 1500);
    std::set<std::string> leftovers[2];
    bool target_may_be_missing = true;
    for (int kill_number = 0; kill_number < kKills; ++kill_number) {
        const bool anonymous = kill_number % 2 == 0;
        if (kill_number % 10 == 0) {
            unlink(kModePath.c_str());
            target_may_be_missing = true;
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            zelk::SetAnonymousFilesForTesting(anonymous);
            const ModeData versions[2] = {MakeMode("x", "whitelist"), MakeMode("x", "blacklist")};
            for (unsigned i = 0;; ++i) ConfigFileHelper::UpdateFile(kModePath, versions[i % 2]);
        }
        usleep(static_cast<useconds_t>(delay_us(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        SCOPED_TRACE("kill " + std::to_string(kill_number));
        zelk::LevelMap<ModeData> map;
        LogCapture log;
        EXPECT_EQ(ConfigFileHelper::LoadFromFolder(kModeFolder, true, map), 0);
        EXPECT_TRUE(log.lines().empty());
        if (map.empty()) {
            EXPECT_TRUE(target_may_be_missing);
        } else {
            target_may_be_missing = false;
            ASSERT_EQ(map.size(), 1u);
            ASSERT_EQ(map["x"].size(), 1u);
            ASSERT_EQ(map["x"].count(kModePath), 1u);
            const std::string& mode = map["x"][kModePath].mode;
            EXPECT_TRUE(mode == "whitelist" || mode == "blacklist") << mode;
        }
        for (const std::string& name : Entries(kModeFolder)) {
            if (name == "x.mode") continue;
            EXPECT_TRUE(zelk::IsReplacementTemporaryOf(name, "x.mode")) << name;
            const int way = anonymous ? 0 : 1;
            if (leftovers[1 - way].count(name) == 0) leftovers[way].insert(name);
        }
    }
    std::cout << "temporary files left by " << kKills / 2 << " kills each: anonymous-file way "
              << leftovers[0].size() << ", named way " << leftovers[1].size() << "\n";
    EXPECT_EQ(ConfigFileHelper::UpdateFile(kModePath, MakeMode("x", "deny")), 0);
    EXPECT_EQ(Entries(kModeFolder), std::set<std::string>{"x.mode"});
}

}  // namespace
