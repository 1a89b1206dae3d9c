// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole configuration trees under the fixed roots (in a private mount
// namespace): loading the nine folders and merging the levels.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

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

}  // namespace
