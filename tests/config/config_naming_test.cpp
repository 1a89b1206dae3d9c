// SPDX-License-Identifier: LGPL-2.1-or-later
// Level and type of a path, and the folder and file name of a record.
#include <gtest/gtest.h>

#include "config/config_naming.h"
#include "config/config_roots.h"

namespace {

// Pins down the store layout and the naming helpers built on it. ParseConfigLevel and
// ParseConfigType classify a path by plain string prefixes and folder names, without resolving
// "..", doubled slashes or relative paths. GetConfigFolder and GetConfigFileName build a record's
// relative file name from its key fields. ConfigRoots holds the three level roots, can be moved
// under another directory, and then answers level and base questions for that tree instead of the
// fixed one.
TEST(ConfigNaming, ConstantsSpellTheStoreLayout) {
    EXPECT_EQ(kUsrShareFolder, "/usr/share/qel/zelk/");
    EXPECT_EQ(kEtcFolder, "/etc/qel/zelk/");
    EXPECT_EQ(kVarLibFolder, "/var/lib/qel/zelk/");
    EXPECT_EQ(kVarLibEntifyFolder, "/var/lib/qel/zelk/entity.d");
    EXPECT_EQ(kVarLibModeFolder, "/var/lib/qel/zelk/mode.d");
    EXPECT_EQ(kVarLibPolicyFolder, "/var/lib/qel/zelk/policy.d");
    EXPECT_EQ(kEtcEntityFolder, "/etc/qel/zelk/entity.d");
    EXPECT_EQ(kEtcModeFolder, "/etc/qel/zelk/mode.d");
    EXPECT_EQ(kEtcPolicyFolder, "/etc/qel/zelk/policy.d");
    EXPECT_EQ(kUsrShareEntityFolder, "/usr/share/qel/zelk/entity.d");
    EXPECT_EQ(kUsrShareModeFolder, "/usr/share/qel/zelk/mode.d");
    EXPECT_EQ(kUsrSharePolicyFolder, "/usr/share/qel/zelk/policy.d");
    EXPECT_EQ(kModeFileExtension, ".mode");
    EXPECT_EQ(kPolicyFileExtension, ".policy");
}

TEST(ConfigNaming, LevelComesFromTheTopDirectories) {
    struct Case {
        const char* path;
        int level;
    };
    // The prefix must include its trailing slash, so "/var/lib/" is level 3 but "/var/lib" and
    // "/usr/share" are 0. A doubled slash, a relative path or a prefix further in give 0, and ".."
    // is not resolved, so the last path stays level 1.
    const Case cases[] = {
        {"/var/lib/qel/zelk/mode.d/a.mode", 3},
        {"/var/lib/", 3},
        {"/etc/passwd", 2},
        {"/etc/qel/zelk/entity.d/x", 2},
        {"/usr/share/x", 1},
        {"/usr/share", 0},
        {"/var/lib", 0},
        {"etc/qel/zelk/x", 0},
        {"", 0},
        {"/tmp/var/lib/x", 0},
        {"//etc/x", 0},
        {"/usr/share/qel/zelk/../../../etc/x", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseConfigLevel(c.path), c.level) << c.path;
}

TEST(ConfigNaming, TypeComesFromTheFirstTypeFolderFound) {
    struct Case {
        const char* path;
        int type;
    };
    // A type folder counts only with a slash on both sides, so "mode.d/x", a trailing "/mode.d"
    // and "xmode.d" give 0. policy.d before entity.d still gives 2, so the result isn't simply the
    // first folder in the path.
    const Case cases[] = {
        {"/etc/qel/zelk/mode.d/x", 1},
        {"/etc/qel/zelk/entity.d/x", 2},
        {"/x/policy.d/y", 3},
        {"/etc/qel/zelk/mode.d/entity.d/x", 1},
        {"/etc/qel/zelk/policy.d/entity.d/x", 2},
        {"/etc/qel/zelk/mode.d", 0},
        {"mode.d/x", 0},
        {"/etc/qel/zelk/xmode.d/x", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseConfigType(c.path), c.type) << c.path;
}

TEST(ConfigNaming, FolderFollowsTheRecordType) {
    EXPECT_EQ(GetConfigFolder(ModeData()), "mode.d/");
    EXPECT_EQ(GetConfigFolder(EntityInfoData()), "entity.d/");
    EXPECT_EQ(GetConfigFolder(PolicyData()), "policy.d/");
    // Any other type, such as a bare policy entry or an int, has no folder.
    EXPECT_EQ(GetConfigFolder(ACPolicy()), "");
    EXPECT_EQ(GetConfigFolder(42), "");
}

// These builders set only the fields the file name is taken from.
ModeData Mode(const std::string& object) {
    ModeData m;
    m.object = object;
    return m;
}

EntityInfoData Entity(const std::string& name, const std::string& type) {
    EntityInfoData e;
    e.name = name;
    e.type = type;
    return e;
}

PolicyData Policy(std::vector<std::string> subjects) {
    PolicyData p;
    for (const std::string& subject : subjects) {
        ACPolicy entry;
        entry.subject = subject;
        p.policies.push_back(entry);
    }
    return p;
}

TEST(ConfigNaming, FileNameIsFolderSanitisedKeyAndExtension) {
    EXPECT_EQ(GetConfigFileName(Mode("com.example.app")), "mode.d/com.example.app.mode");
    EXPECT_EQ(kVarLibFolder + GetConfigFileName(Mode("com.example.app")),
              "/var/lib/qel/zelk/mode.d/com.example.app.mode");
    // Only '/' becomes '_'; dots, spaces, '*' and backslashes pass through, and an empty key
    // leaves just the extension.
    EXPECT_EQ(GetConfigFileName(Mode("a/b/c")), "mode.d/a_b_c.mode");
    EXPECT_EQ(GetConfigFileName(Mode("/../x")), "mode.d/_.._x.mode");
    EXPECT_EQ(GetConfigFileName(Mode(" a*b\\ ")), "mode.d/ a*b\\ .mode");
    EXPECT_EQ(GetConfigFileName(Mode("")), "mode.d/.mode");
    // An entity name is followed by a dot and its type, which is not sanitised, so a '/' in the
    // type stays and an empty type leaves a trailing dot.
    EXPECT_EQ(GetConfigFileName(Entity("viewer", "object")), "entity.d/viewer.object");
    EXPECT_EQ(GetConfigFileName(Entity("viewer", "subject")), "entity.d/viewer.subject");
    EXPECT_EQ(GetConfigFileName(Entity("viewer", "")), "entity.d/viewer.");
    EXPECT_EQ(GetConfigFileName(Entity("usr/bin", "a/b")), "entity.d/usr_bin.a/b");
    // A policy file is named after its first entry's subject, and with no entries the name part is
    // empty.
    EXPECT_EQ(GetConfigFileName(Policy({})), "policy.d/.policy");
    EXPECT_EQ(GetConfigFileName(Policy({"app/x", "other"})), "policy.d/app_x.policy");
}

TEST(ConfigRoots, DefaultsAreTheFixedRootsAndMoveUnderADirectory) {
    zelk::ConfigRoots fixed;
    EXPECT_EQ(fixed.usr_share, kUsrShareFolder);
    EXPECT_EQ(fixed.etc, kEtcFolder);
    EXPECT_EQ(fixed.var_lib, kVarLibFolder);
    EXPECT_EQ(fixed.EntityFolder(zelk::ConfigLevel::kVarLib), kVarLibEntifyFolder);
    EXPECT_EQ(fixed.ModeFolder(zelk::ConfigLevel::kEtc), kEtcModeFolder);
    EXPECT_EQ(fixed.PolicyFolder(zelk::ConfigLevel::kUsrShare), kUsrSharePolicyFolder);

    // A trailing slash on the directory makes no difference; each root is the fixed one with the
    // directory in front.
    for (const char* dir : {"/srv/tree", "/srv/tree/"}) {
        zelk::ConfigRoots moved = zelk::ConfigRoots::UnderDirectory(dir);
        EXPECT_EQ(moved.usr_share, "/srv/tree/usr/share/qel/zelk/");
        EXPECT_EQ(moved.etc, "/srv/tree/etc/qel/zelk/");
        EXPECT_EQ(moved.var_lib, "/srv/tree/var/lib/qel/zelk/");
        EXPECT_EQ(moved.ModeFolder(zelk::ConfigLevel::kVarLib),
                  "/srv/tree/var/lib/qel/zelk/mode.d");
    }
}

TEST(ConfigRoots, LevelOfAPathFollowsTheRoots) {
    zelk::ConfigRoots roots = zelk::ConfigRoots::UnderDirectory("/srv");
    EXPECT_EQ(roots.LevelOf("/srv/usr/share/qel/zelk/mode.d/a.mode"), 1);
    EXPECT_EQ(roots.LevelOf("/srv/etc/qel/zelk/x"), 2);
    EXPECT_EQ(roots.LevelOf("/srv/var/lib/qel/zelk/policy.d/p"), 3);
    EXPECT_EQ(roots.LevelOf("/etc/qel/zelk/x"), 0);
    // The root's trailing slash is part of the match, so "zelkx" falls outside it.
    EXPECT_EQ(roots.LevelOf("/srv/etc/qel/zelkx"), 0);

    // With var_lib nested inside etc, a path under both gets level 3.
    roots.etc = "/a/";
    roots.var_lib = "/a/b/";
    EXPECT_EQ(roots.LevelOf("/a/b/c"), 3);
    EXPECT_EQ(roots.LevelOf("/a/c"), 2);
}

TEST(ConfigRoots, BaseFilesAreThoseUnderTheUsrShareRoot) {
    const zelk::ConfigRoots roots = zelk::ConfigRoots::UnderDirectory("/srv");
    EXPECT_TRUE(roots.IsBase("/srv/usr/share/qel/zelk/mode.d/a.mode"));
    // Any depth below the usr_share root counts, but the fixed /usr/share root no longer does once
    // the roots have moved.
    EXPECT_TRUE(roots.IsBase("/srv/usr/share/qel/zelk/mode.d/deeper/b.mode"));
    EXPECT_FALSE(roots.IsBase("/srv/etc/qel/zelk/mode.d/a.mode"));
    EXPECT_FALSE(roots.IsBase("/usr/share/qel/zelk/mode.d/a.mode"));
    EXPECT_FALSE(roots.IsBase("/srv/usr/share/qel/zelkx/a.mode"));
}

}  // namespace
