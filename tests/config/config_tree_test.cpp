// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole configuration trees under the fixed roots (in a private mount
// namespace): loading the nine folders and merging the levels.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/config_folder.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "zelk_ac_constants.h"

namespace {

using zelk::testing::LogCapture;
using zelk::testing::LogLine;
using zelk::testing::ScratchDir;
using zelk::testing::WriteFileWithParents;

std::string ModeText(const std::string& object, const std::string& mode) {
    return R"({"object": ")" + object + R"(", "mode": ")" + mode + R"("})";
}

std::string ObjectText(const std::string& name, const std::string& extra = "") {
    return R"({"name": ")" + name + R"(", "type": "object", "subtype": "dbus", )" + extra +
           R"("attrs": {"dbus_type": "system", "dbus_destination": "org.example.)" + name +
           R"("}})";
}

std::string PolicyText(const std::string& subject, const std::string& objects) {
    return R"({"policies": [{"subject": {"name": ")" + subject + R"("}, "objects": [)" + objects +
           "]}]}";
}

// Writes the same small tree below any three roots.
void WriteTree(const zelk::ConfigRoots& roots) {
    const std::string share = roots.usr_share, etc = roots.etc, var = roots.var_lib;
    WriteFileWithParents(share + "mode.d/viewer.mode", ModeText("viewer", "whitelist"));
    WriteFileWithParents(share + "mode.d/editor.mode", ModeText("editor", "whitelist"));
    WriteFileWithParents(etc + "mode.d/viewer.mode", ModeText("viewer", "blacklist"));
    WriteFileWithParents(var + "mode.d/nested/deeper/viewer.mode", ModeText("viewer", "deny"));
    WriteFileWithParents(share + "entity.d/viewer.object",
                         ObjectText("viewer", R"("description": "share", )"));
    WriteFileWithParents(etc + "entity.d/viewer.object",
                         ObjectText("viewer", R"("description": "etc", )"));
    WriteFileWithParents(var + "entity.d/extra/settings.object", ObjectText("settings"));
    WriteFileWithParents(share + "policy.d/app.policy",
                         PolicyText("app", R"({"object": "viewer", "operations": ["read"]},
                                              {"object": "editor", "operations": ["read"]})"));
    WriteFileWithParents(var + "policy.d/app.policy",
                         PolicyText("app", R"({"object": "viewer", "operations": ["readwrite"]},
                                              {"object": "settings", "operations": ["deny"]})"));
    WriteFileWithParents(etc + "policy.d/broken.policy", R"({"policies": [)");
}

// Every test starts from empty roots.
class ConfigTree : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& root : {kUsrShareFolder, kEtcFolder, kVarLibFolder}) {
            zelk::testing::RemoveTree(root);
        }
    }
};

TEST_F(ConfigTree, LevelsMergeInPrecedenceOrder) {
    zelk::ConfigRoots roots;
    WriteTree(roots);
    LogCapture log;
    zelk::ConfigLevels levels = zelk::LoadConfigLevels(roots);
    zelk::MergedConfig merged = zelk::MergeConfigLevels(levels, roots);

    // Level maps keep every version with its path.
    EXPECT_EQ(levels.modes.at("viewer").size(), 3u);
    EXPECT_EQ(levels.modes.at("viewer").count("/var/lib/qel/zelk/mode.d/nested/deeper/viewer.mode"),
              1u);
    EXPECT_EQ(
        levels.entities.at("settings").count("/var/lib/qel/zelk/entity.d/extra/settings.object"),
        1u);
    EXPECT_EQ(levels.policies.size(), 1u);

    // /usr/share < /etc < /var/lib.
    EXPECT_EQ(merged.modes.at("viewer").mode, "deny");
    EXPECT_EQ(merged.modes.at("editor").mode, "whitelist");
    EXPECT_EQ(merged.entities.at("viewer").description, "etc");
    EXPECT_EQ(merged.entities.at("settings").attrs.dbus_destination, "org.example.settings");

    // Policy entries merge object by object.
    const PolicyData& app = merged.policies.at("app");
    ASSERT_EQ(app.policies.size(), 1u);
    ASSERT_EQ(app.policies[0].objects.size(), 3u);
    EXPECT_EQ(app.policies[0].objects[0].object, "viewer");
    EXPECT_EQ(app.policies[0].objects[0].operations, std::vector<std::string>{"readwrite"});
    EXPECT_EQ(app.policies[0].objects[1].object, "editor");
    EXPECT_EQ(app.policies[0].objects[1].operations, std::vector<std::string>{"read"});
    EXPECT_EQ(app.policies[0].objects[2].object, "settings");

    // The invalid file is skipped with both of its lines.
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogLine>{
            {LOG_ERR,
             "ConfigFileHelper::LoadFromFile json::parse /etc/qel/zelk/policy.d/broken.policy "
             "failed!"},
            {LOG_ERR, "ConfigFileHelper::LoadFromFolder file /etc/qel/zelk/policy.d failed!"}}));
}

TEST_F(ConfigTree, MissingFoldersContributeNothing) {
    LogCapture log;
    zelk::ConfigLevels levels = zelk::LoadConfigLevels();
    EXPECT_TRUE(levels.entities.empty() && levels.modes.empty() && levels.policies.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ConfigTree, ATreeBelowAnyDirectoryLoadsLikeTheFixedOne) {
    zelk::ConfigRoots fixed;
    WriteTree(fixed);
    ScratchDir dir;
    zelk::ConfigRoots moved = zelk::ConfigRoots::UnderDirectory(dir.path());
    WriteTree(moved);

    LogCapture log;
    zelk::MergedConfig from_fixed = zelk::MergeConfigLevels(zelk::LoadConfigLevels(fixed), fixed);
    zelk::MergedConfig from_moved = zelk::MergeConfigLevels(zelk::LoadConfigLevels(moved), moved);
    EXPECT_EQ(from_moved.modes, from_fixed.modes);
    EXPECT_EQ(from_moved.entities, from_fixed.entities);
    EXPECT_EQ(from_moved.policies, from_fixed.policies);
    EXPECT_EQ(from_moved.modes.at("viewer").mode, "deny");
}

TEST_F(ConfigTree, AFolderMountedInsideItselfIsEnteredOnce) {
    const std::string folder = kEtcModeFolder;
    WriteFileWithParents(folder + "/viewer.mode", ModeText("viewer", "whitelist"));
    zelk::testing::MakeDirectories(folder + "/again");
    ASSERT_EQ(mount(folder.c_str(), (folder + "/again").c_str(), nullptr, MS_BIND, nullptr), 0);

    LogCapture log;
    zelk::LevelMap<ModeData> map;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(folder, true, map), 0);
    // "again" is the folder being loaded itself and is not entered.
    EXPECT_EQ(map.at("viewer").size(), 1u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(umount((folder + "/again").c_str()), 0);
}

// Who may change what loads: root and the owner of the level's root. A
// small tree below the /usr/share root of a scratch directory: entities
// "top" (entity.d/top.object) and "deep" (entity.d/sub/deep.object), and a
// mode for "top" (mode.d/top.mode).
class TrustedTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
        roots_ = zelk::ConfigRoots::UnderDirectory(dir_.path());
        root_ = roots_.usr_share.substr(0, roots_.usr_share.size() - 1);
        WriteFileWithParents(At("entity.d/top.object"), ObjectText("top"));
        WriteFileWithParents(At("entity.d/sub/deep.object"), ObjectText("deep"));
        WriteFileWithParents(At("mode.d/top.mode"), ModeText("top", "whitelist"));
    }

    // The level root itself for "", else the entry below it.
    std::string At(const std::string& relative) const {
        return relative.empty() ? root_ : root_ + "/" + relative;
    }

    // The keys that loaded, entities then modes ("mode:top").
    static std::vector<std::string> Loaded(const zelk::ConfigLevels& levels) {
        std::vector<std::string> keys;
        for (const auto& entity : levels.entities) keys.push_back(entity.first);
        for (const auto& mode : levels.modes) keys.push_back("mode:" + mode.first);
        return keys;
    }

    // The log lines that refuse something, each cut to "PATH refused".
    static std::vector<std::string> Refusals(const LogCapture& log) {
        std::vector<std::string> refused;
        for (const LogLine& line : log.lines()) {
            const size_t end = line.text.find(" refused: ");
            if (end == std::string::npos) continue;
            EXPECT_EQ(line.priority, LOG_ERR);
            const size_t start = line.text.rfind(' ', end - 1) + 1;
            refused.push_back(line.text.substr(start, end - start) + " refused");
        }
        return refused;
    }

    void ChownTree(uid_t uid) {
        for (const char* entry : {"", "entity.d", "entity.d/top.object", "entity.d/sub",
                                  "entity.d/sub/deep.object", "mode.d", "mode.d/top.mode"}) {
            ASSERT_EQ(lchown(At(entry).c_str(), uid, uid), 0) << entry;
        }
    }

    ScratchDir dir_;
    zelk::ConfigRoots roots_;
    std::string root_;
};

// A file, or a folder on the way down to it, that its group or everyone
// may write, or that someone else owns, is refused with everything below
// it, and the log says what is wrong and how to fix it; the rest loads.
TEST_F(TrustedTree, WhatOthersMayChangeIsRefused) {
    struct Case {
        const char* target;  // below the level root; "" for the root
        mode_t mode;         // 0: unchanged
        uid_t owner;         // 0: unchanged
        std::vector<std::string> loaded;
        const char* fix;
    };
    const std::vector<std::string> all = {"deep", "top", "mode:top"};
    const Case cases[] = {
        {"entity.d/top.object", 0664, 0, {"deep", "mode:top"}, "chmod go-w "},
        {"entity.d/top.object", 0646, 0, {"deep", "mode:top"}, "chmod go-w "},
        {"entity.d/top.object", 0644, 4321, {"deep", "mode:top"}, "chown root "},
        {"entity.d/top.object", 0666, 4321, {"deep", "mode:top"}, "chown root "},
        {"entity.d/sub/deep.object", 0620, 0, {"top", "mode:top"}, "chmod go-w "},
        {"entity.d/sub", 0775, 0, {"top", "mode:top"}, "chmod go-w "},
        {"entity.d/sub", 01777, 0, {"top", "mode:top"}, "chmod go-w "},
        {"entity.d/sub", 0755, 4321, {"top", "mode:top"}, "chown root "},
        {"entity.d", 0757, 0, {"mode:top"}, "chmod go-w "},
        {"mode.d", 0755, 4321, {"deep", "top"}, "chown root "},
        {"", 0775, 0, {}, "chmod go-w "},
        // Readable by everyone, or given to another group without write:
        // nothing others can change.
        {"entity.d/top.object", 0444, 0, all, nullptr},
        {"entity.d/sub", 0711, 0, all, nullptr},
    };
    for (const Case& c : cases) {
        const std::string target = At(c.target);
        SCOPED_TRACE(target + " " + std::to_string(c.mode) + " " + std::to_string(c.owner));
        struct stat before;
        ASSERT_EQ(lstat(target.c_str(), &before), 0);
        if (c.mode != 0) {
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
        }
        if (c.owner != 0) {
            ASSERT_EQ(lchown(target.c_str(), c.owner, 4321), 0);
        }

        LogCapture log;
        const zelk::ConfigLevels levels = zelk::LoadConfigLevels(roots_);
        EXPECT_EQ(Loaded(levels), c.loaded);
        if (c.fix != nullptr) {
            EXPECT_EQ(Refusals(log), std::vector<std::string>{target + " refused"});
            ASSERT_FALSE(log.lines().empty());
            EXPECT_NE(log.lines()[0].text.find(std::string("fix: ") + c.fix + target),
                      std::string::npos)
                << log.lines()[0].text;
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
        ASSERT_EQ(chmod(target.c_str(), before.st_mode & 07777), 0);
        ASSERT_EQ(lchown(target.c_str(), before.st_uid, before.st_gid), 0);
    }
}

// A tree that an ordinary user keeps for themselves loads as the user's
// own; files root owns load in it too, another user's do not.
TEST_F(TrustedTree, ATreeItsOwnersRootOwnsLoads) {
    ChownTree(4321);
    LogCapture log;
    EXPECT_EQ(Loaded(zelk::LoadConfigLevels(roots_)),
              (std::vector<std::string>{"deep", "top", "mode:top"}));
    EXPECT_TRUE(log.lines().empty());

    ASSERT_EQ(lchown(At("entity.d/sub/deep.object").c_str(), 0, 0), 0);
    ASSERT_EQ(lchown(At("mode.d/top.mode").c_str(), 5555, 4321), 0);
    EXPECT_EQ(Loaded(zelk::LoadConfigLevels(roots_)), (std::vector<std::string>{"deep", "top"}));
    EXPECT_EQ(Refusals(log), std::vector<std::string>{At("mode.d/top.mode") + " refused"});
    EXPECT_NE(log.lines()[0].text.find("fix: chown 4321 " + At("mode.d/top.mode")),
              std::string::npos)
        << log.lines()[0].text;
}

// Every file and folder loading refuses is listed, in the order read (the
// order of the log lines), with one line that says why in words that lint
// shows too; files skipped on purpose and missing folders are not.
TEST(RefusedFiles, AreListedInReadOrderWithTheirReasons) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away and bind files";
    ScratchDir dir;
    const zelk::ConfigRoots roots = zelk::ConfigRoots::UnderDirectory(dir.path());
    const std::string share = roots.usr_share, etc = roots.etc, var = roots.var_lib;
    const std::string deep = std::string(200, '[') + std::string(200, ']');

    WriteFileWithParents(share + "entity.d/a-good.object", ObjectText("a"));
    WriteFileWithParents(share + "entity.d/b-syntax.object", "{\n  \"name\" \"b\"\n}\n");
    WriteFileWithParents(share + "entity.d/c-type.object",
                         R"({"name": "c", "type": "subject", "attrs": {"exes": "/bin/c"}})");
    WriteFileWithParents(share + "entity.d/d-invalid.object", R"({"type": "subject"})");
    WriteFileWithParents(share + "entity.d/sub/e-deep.object", deep);
    WriteFileWithParents(share + "entity.d/sub/f-good.object", ObjectText("f"));
    WriteFileWithParents(share + "entity.d/z-large.object", ObjectText("z"));
    ASSERT_EQ(truncate((share + "entity.d/z-large.object").c_str(), 17 << 20), 0);
    WriteFileWithParents(share + "mode.d/a-open.mode", ModeText("a", "whitelist"));
    ASSERT_EQ(chmod((share + "mode.d/a-open.mode").c_str(), 0666), 0);
    WriteFileWithParents(share + "mode.d/b-good.mode", ModeText("b", "whitelist"));
    WriteFileWithParents(share + "mode.d/b-good.mode~", "{");               // a leftover
    WriteFileWithParents(share + "mode.d/.b-good.mode.0123456789ab", "{");  // a temporary
    ASSERT_EQ(symlink("a-open.mode", (share + "mode.d/c-link.mode").c_str()), 0);
    // No policy.d at this level.

    WriteFileWithParents(etc + "entity.d/g-owned.object", ObjectText("g"));
    ASSERT_EQ(chown((etc + "entity.d/g-owned.object").c_str(), 4321, 0), 0);
    // A file that opens but fails when read: the kernel's view of this
    // process's memory, at an address nothing is mapped at.
    const std::string unreadable = WriteFileWithParents(etc + "entity.d/h-io.object", "");
    ASSERT_EQ(mount("/proc/self/mem", unreadable.c_str(), nullptr, MS_BIND, nullptr), 0);
    WriteFileWithParents(etc + "mode.d/x.mode", ModeText("x", "whitelist"));
    ASSERT_EQ(chmod((etc + "mode.d").c_str(), 0777), 0);
    WriteFileWithParents(etc + "policy.d/null.policy", "null");

    WriteFileWithParents(var + "entity.d/v.object", ObjectText("v"));
    ASSERT_EQ(chmod(var.c_str(), 0775), 0);

    LogCapture log;
    const zelk::ConfigLevels levels = zelk::LoadConfigLevels(roots);
    EXPECT_EQ(umount(unreadable.c_str()), 0);

    struct Expected {
        std::string path;
        std::string reason_part;
    };
    const std::vector<Expected> expected = {
        {share + "entity.d/b-syntax.object", "line 2, column 12: not strict JSON: "},
        {share + "entity.d/c-type.object",
         "attrs.exes: must be an array of strings, is a string; the file is not loaded"},
        {share + "entity.d/d-invalid.object", "name must not be empty; the file is not loaded"},
        {share + "entity.d/sub/e-deep.object",
         "line 1, column 129: nested too deeply: arrays and objects nest deeper than 128 levels"},
        {share + "entity.d/z-large.object", "too large: the file is larger than the limit of "},
        {share + "mode.d/a-open.mode",
         "writable by its group and everyone (mode 0666): others than root and the level's owner "
         "could change it; fix: chmod go-w " +
             share + "mode.d/a-open.mode; the file is not loaded"},
        {etc + "entity.d/g-owned.object",
         "owned by uid 4321, not by root (the owner of the level's root): others than root and "
         "the level's owner could change it; fix: chown root " +
             etc + "entity.d/g-owned.object; the file is not loaded"},
        {etc + "entity.d/h-io.object", "cannot be read: Input/output error"},
        {etc + "mode.d", "writable by its group and everyone (mode 0777)"},
        {etc + "policy.d/null.policy", "the document is null, not a policy object"},
        {var.substr(0, var.size() - 1), "writable by its group (mode 0775)"},
    };
    ASSERT_EQ(levels.refused.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(levels.refused[i].reason);
        EXPECT_EQ(levels.refused[i].path, expected[i].path);
        EXPECT_NE(levels.refused[i].reason.find(expected[i].reason_part), std::string::npos);
        EXPECT_EQ(levels.refused[i].reason.find('\n'), std::string::npos);
    }

    // The log names the same files in the same order: each first line of a
    // refused file or folder names its path.
    std::vector<std::string> logged;
    for (const LogLine& line : log.lines()) {
        if (line.text.rfind("ConfigFileHelper::LoadFromFolder file ", 0) == 0) continue;
        for (const Expected& e : expected) {
            if (line.text.find(" " + e.path + " ") != std::string::npos) logged.push_back(e.path);
        }
    }
    std::vector<std::string> paths;
    for (const Expected& e : expected) paths.push_back(e.path);
    EXPECT_EQ(logged, paths);

    // What loaded.
    std::vector<std::string> loaded;
    for (const auto& entity : levels.entities) loaded.push_back(entity.first);
    for (const auto& mode : levels.modes) loaded.push_back("mode:" + mode.first);
    EXPECT_EQ(loaded, (std::vector<std::string>{"a", "f", "mode:b"}));
}

}  // namespace
