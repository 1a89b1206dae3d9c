// SPDX-License-Identifier: LGPL-2.1-or-later
// Loading folder trees into level maps: which entries are offered, how they
// are filed, and what is logged.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "config/config_folder.h"
#include "config/file_replacement.h"
#include "config/folder_listing.h"
#include "config/folder_walk.h"
#include "config/skipped_names.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace {

using zelk::LevelMap;
using zelk::testing::LogCapture;
using zelk::testing::LogLine;
using zelk::testing::ScratchDir;
using zelk::testing::WriteFile;

// Builds a mode record as JSON text; its object is also the key the record is filed under, and the
// mode defaults to "whitelist".
std::string ModeText(const std::string& object, const std::string& mode = "whitelist") {
    return R"({"object": ")" + object + R"(", "mode": ")" + mode + R"("})";
}

// Record key -> paths, to compare a level map's shape.
template <typename T>
std::map<std::string, std::vector<std::string>> Shape(const LevelMap<T>& map) {
    // Flattens a level map to key -> paths and drops the records; each path list follows the map's
    // iteration order, which the expected lists below give sorted by path.
    std::map<std::string, std::vector<std::string>> shape;
    for (const auto& [key, files] : map) {
        for (const auto& [path, record] : files) shape[key].push_back(path);
    }
    return shape;
}

// The folder loader adds this line after each refused file in that folder.
LogLine FolderFailed(const std::string& folder) {
    return {LOG_ERR, "ConfigFileHelper::LoadFromFolder file " + folder + " failed!"};
}

// A missing folder, an empty path and a regular file all give -2, leave the map empty and log
// nothing; a readable folder gives 0 even when it is empty.
TEST(LoadFromFolder, MissingFolderGivesMinusTwoAndLogsNothing) {
    ScratchDir dir;
    LogCapture log;
    LevelMap<ModeData> map;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.At("missing"), true, map), -2);
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder("", true, map), -2);
    WriteFile(dir.At("file"), ModeText("a"));
    // The file created here sits in dir, so the later load of dir.path() finds exactly this one
    // record.
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.At("file"), true, map), -2);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), true, map), 0);  // holds one file
    EXPECT_EQ(map.size(), 1u);
    LevelMap<ModeData> empty;
    ASSERT_EQ(mkdir(dir.At("empty").c_str(), 0755), 0);
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.At("empty"), true, empty), 0);
    EXPECT_TRUE(empty.empty());
}

// Dot-files load like any other name, and two files with the same object both land under that key,
// each filed by its path.
TEST(LoadFromFolder, FilesRecordsUnderKeyAndPathWithOneSlash) {
    ScratchDir dir;
    WriteFile(dir.At("b.mode"), ModeText("shared", "blacklist"));
    WriteFile(dir.At("a.mode"), ModeText("shared", "whitelist"));
    WriteFile(dir.At(".hidden"), ModeText("hidden"));
    // With or without a trailing slash, paths come out with a single slash between folder and
    // name.
    for (const std::string& folder : {dir.path(), dir.path() + "/"}) {
        LevelMap<ModeData> map;
        LogCapture log;
        EXPECT_EQ(ConfigFileHelper::LoadFromFolder(folder, false, map), 0);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(Shape(map), (std::map<std::string, std::vector<std::string>>{
                                  {"hidden", {dir.At(".hidden")}},
                                  {"shared", {dir.At("a.mode"), dir.At("b.mode")}}}));
        EXPECT_EQ(map["shared"][dir.At("a.mode")].mode, "whitelist");
        EXPECT_EQ(map["shared"][dir.At("b.mode")].mode, "blacklist");
    }
}

// Every regular file is parsed whatever its name: README fails JSON parsing and the record with an
// empty object fails loading, yet the folder still returns 0.
TEST(LoadFromFolder, EveryRegularFileIsOfferedAndFailuresNameTheFolder) {
    ScratchDir dir;
    WriteFile(dir.At("good.mode"), ModeText("good"));
    WriteFile(dir.At("README"), "Mode files go here.\n");
    WriteFile(dir.At("old.mode"), ModeText(""));
    LevelMap<ModeData> map;
    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), true, map), 0);
    EXPECT_EQ(Shape(map),
              (std::map<std::string, std::vector<std::string>>{{"good", {dir.At("good.mode")}}}));
    // Each refused file: LoadFromFile's own line, then the folder's.
    std::vector<LogLine> lines = log.lines();
    // The lines are sorted by text so the check does not rely on the order of the two refusals.
    std::sort(lines.begin(), lines.end(),
              [](const LogLine& a, const LogLine& b) { return a.text < b.text; });
    EXPECT_EQ(lines,
              (std::vector<LogLine>{
                  {LOG_ERR, "ConfigFileHelper::LoadFromFile " + dir.At("old.mode") + " failed!"},
                  {LOG_ERR,
                   "ConfigFileHelper::LoadFromFile json::parse " + dir.At("README") + " failed!"},
                  FolderFailed(dir.path()),
                  FolderFailed(dir.path()),
              }));
}

// Folders of many files are read on several threads; records, log lines
// and refused files still come out exactly as reading them one by one in
// name order gives them, a subfolder's in its place.
TEST(LoadFromFolder, ManyFilesComeOutAsReadInNameOrder) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.At("m").c_str(), 0755), 0);
    std::map<std::string, std::vector<std::string>> shape;
    std::vector<LogLine> expected;
    std::vector<std::string> expected_refused;
    int n = 0;
    // Adds one file. n counts files across both folders, and every tenth file from the third on (n
    // = 3, 13, ..., 393, so 40 of the 400) gets the invalid text "{"; each other file has its own
    // key k<n>.
    auto add = [&](const std::string& folder, const std::string& name) {
        const std::string path = folder + "/" + name;
        if (++n % 10 == 3) {
            WriteFile(path, "{");
            // A refused file logs its parse line and then the line for the folder it sits in,
            // which is the subfolder for files under m.
            expected.push_back(
                {LOG_ERR, "ConfigFileHelper::LoadFromFile json::parse " + path + " failed!"});
            expected.push_back(FolderFailed(folder));
            expected_refused.push_back(path);
        } else {
            const std::string key = "k" + std::to_string(n);
            WriteFile(path, ModeText(key));
            shape[key].push_back(path);
        }
    };
    // Holds names up to "z149" plus the terminator.
    char name[16];
    for (const char* prefix : {"a", "z"}) {
        for (int i = 0; i < 150; ++i) {
            // Three-digit numbers keep name order and number order the same.
            std::snprintf(name, sizeof name, "%s%03d", prefix, i);
            // The 100 subfolder files are added just before z000 because m sorts between the a and
            // z names, and its files are read at that place.
            if (prefix[0] == 'z' && i == 0) {
                for (int j = 0; j < 100; ++j) add(dir.At("m"), "f" + std::to_string(100 + j));
            }
            add(dir.path(), name);
        }
    }
    LevelMap<ModeData> map;
    std::vector<zelk::RefusedFile> refused;
    LogCapture log;
    // LoadFolderTree also reports each refused file in the given vector, in the same order as the
    // log.
    EXPECT_EQ(zelk::LoadFolderTree(dir.path(), true, map, std::nullopt, &refused), 0);
    EXPECT_EQ(Shape(map), shape);
    EXPECT_EQ(log.lines(), expected);
    std::vector<std::string> refused_paths;
    for (const zelk::RefusedFile& file : refused) refused_paths.push_back(file.path);
    EXPECT_EQ(refused_paths, expected_refused);
}

// Temporary files of interrupted writes are skipped silently, in
// subfolders too; names that only resemble them are loaded.
TEST(LoadFromFolder, SkipsExactlyTheWritersTemporaryNames) {
    // Files named "." + target + "." + twelve lowercase hex digits are skipped whether the target
    // exists or not; uppercase digits, eleven digits or a missing leading dot load normally.
    ScratchDir dir;
    WriteFile(dir.At("x.mode"), ModeText("x"));
    WriteFile(dir.At(".x.mode.0123456789ab"), ModeText("x", "blacklist"));
    WriteFile(dir.At(".other.0123456789ab"), ModeText("other"));
    ASSERT_EQ(mkdir(dir.At("sub").c_str(), 0755), 0);
    WriteFile(dir.At("sub/.y.mode.ffffffffffff"), ModeText("y"));
    WriteFile(dir.At(".z.0123456789AB"), ModeText("upper"));
    WriteFile(dir.At(".z.0123456789a"), ModeText("short"));
    WriteFile(dir.At("z.0123456789ab"), ModeText("nodot"));
    LevelMap<ModeData> map;
    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), true, map), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(Shape(map), (std::map<std::string, std::vector<std::string>>{
                              {"nodot", {dir.At("z.0123456789ab")}},
                              {"short", {dir.At(".z.0123456789a")}},
                              {"upper", {dir.At(".z.0123456789AB")}},
                              {"x", {dir.At("x.mode")}}}));
    // The skipped temporary held a blacklist record for x, so the whitelist record from x.mode
    // stays.
    EXPECT_EQ(map["x"][dir.At("x.mode")].mode, "whitelist");
}

// The names editors and package managers leave are skipped, in subfolders
// too, silently; names that only resemble them are loaded.
TEST(LoadFromFolder, SkipsTheCopiesEditorsAndPackageManagersLeave) {
    // Each of these names is classed as a leftover with a reason and is never loaded.
    const char* const skipped[] = {
        "x.mode~",
        "x.mode.dpkg-old",
        "x.mode.dpkg-dist",
        "x.mode.dpkg-new",
        "x.mode.dpkg-tmp",
        "x.mode.dpkg-bak",
        "x.mode.dpkg-remove",
        "x.mode.ucf-old",
        "x.mode.ucf-dist",
        "x.mode.ucf-new",
        "x.mode.rpmsave",
        "x.mode.rpmnew",
        "x.mode.rpmorig",
        ".x.mode.swp",
        "x.mode.bak",
        "x.mode.orig",
        "x.mode.rej",
        "#x.mode#",
        "~",
        "##",
    };
    // Near misses that stay ordinary: a leftover suffix must end the name, "#" alone or on one
    // side only is not enough, and a bare "bak" is not a backup.
    const char* const loaded[] = {
        "x.mode.dpkg", "x.mode.dpkg-foo", "x.mode.ucf",  "x.mode.rpm", "x.mode.SWP",
        "x.mode.bak2", "x.mode~.mode",    "#x.mode",     "x.mode#",    "#",
        "x.mode.swpx", "x.mode.disabled", "x.orig.mode", "bak",        "x.dpkg-old.mode",
    };
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.At("sub").c_str(), 0755), 0);
    std::map<std::string, std::vector<std::string>> shape;
    // The same names go into the top folder and a subfolder, so both levels are checked.
    for (const std::string& folder : {dir.path(), dir.At("sub")}) {
        for (const char* name : skipped) {
            WriteFile(folder + "/" + name, ModeText("skipped"));
            const zelk::FileNameClass named = zelk::ClassifyFileName(name);
            EXPECT_EQ(named.kind, zelk::FileNameKind::kLeftover) << name;
            EXPECT_NE(named.reason, nullptr) << name;
        }
        for (const char* name : loaded) {
            WriteFile(folder + "/" + name, ModeText(name));
            shape[name].push_back(folder + "/" + name);
            EXPECT_EQ(zelk::ClassifyFileName(name).kind, zelk::FileNameKind::kOrdinary) << name;
        }
    }
    EXPECT_EQ(zelk::ClassifyFileName(".x.mode.0123456789ab").kind, zelk::FileNameKind::kTemporary);
    // Sorted by path to match the order the map lists them in.
    for (auto& entry : shape) std::sort(entry.second.begin(), entry.second.end());

    LevelMap<ModeData> map;
    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), true, map), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(Shape(map), shape);
}

TEST(ReplacementTemporaryName, HasOneShapeTiedToItsTarget) {
    // A made name must pass the shape check and match only its own target, not a shorter name or a
    // different one.
    const std::string made = zelk::ReplacementTemporaryName("x.mode");
    EXPECT_TRUE(zelk::IsReplacementTemporaryName(made)) << made;
    EXPECT_TRUE(zelk::IsReplacementTemporaryOf(made, "x.mode"));
    EXPECT_FALSE(zelk::IsReplacementTemporaryOf(made, "x.mod"));
    EXPECT_FALSE(zelk::IsReplacementTemporaryOf(made, "y.mode"));
    // Long names are cut to 200 bytes in the temporary name.
    const std::string long_name(250, 'n');
    const std::string long_made = zelk::ReplacementTemporaryName(long_name);
    // One dot before the cut name, one after it, then 12 digits: 214 bytes for a 250-byte name.
    EXPECT_EQ(long_made.size(), 1 + 200 + 1 + 12u);
    // The cut name still matches its full-length target.
    EXPECT_TRUE(zelk::IsReplacementTemporaryOf(long_made, long_name));

    struct Row {
        const char* name;
        bool temporary;
    };
    // The shape needs a leading dot, a nonempty name part, then a dot and exactly twelve lowercase
    // hex digits.
    const Row rows[] = {
        {".a.000000000000", true},
        {".a.b.c.0123456789ab", true},
        {"..0123456789ab", false},  // no name part
        {".0123456789ab", false},
        {"a.0123456789ab", false},
        {".a-0123456789ab", false},
        {".a.0123456789abc", false},  // 13 digits
        {".a.0123456789aB", false},
        {".a.0123456789ag", false},
        {".a.", false},
        {"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(zelk::IsReplacementTemporaryName(row.name), row.temporary) << row.name;
    }
    // A name part of 201 bytes fails, in line with the 200-byte cut.
    EXPECT_FALSE(zelk::IsReplacementTemporaryName("." + std::string(201, 'n') + ".0123456789ab"));
}

// With recursion both levels load. Without it, the subfolder is offered as a file, fails JSON
// parsing and is logged, and nothing is filed.
TEST(LoadFromFolder, SubfoldersAreLoadedOnlyWhenRecursive) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.At("extra").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.At("extra/deeper").c_str(), 0755), 0);
    WriteFile(dir.At("extra/x.mode"), ModeText("x"));
    WriteFile(dir.At("extra/deeper/y.mode"), ModeText("y"));

    LevelMap<ModeData> recursive;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), true, recursive), 0);
    EXPECT_EQ(Shape(recursive),
              (std::map<std::string, std::vector<std::string>>{
                  {"x", {dir.At("extra/x.mode")}}, {"y", {dir.At("extra/deeper/y.mode")}}}));

    LevelMap<ModeData> flat;
    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), false, flat), 0);
    EXPECT_TRUE(flat.empty());
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{{LOG_ERR, "ConfigFileHelper::LoadFromFile json::parse " +
                                                  dir.At("extra") + " failed!"},
                                    FolderFailed(dir.path())}));
}

// Links to a file, to a folder and back to the folder itself, and a FIFO, are all passed over
// without a log line even when recursive, so the loop link is never followed.
TEST(LoadFromFolder, SymbolicLinksAndSpecialFilesAreSkipped) {
    ScratchDir dir;
    ScratchDir elsewhere;
    WriteFile(elsewhere.At("target.mode"), ModeText("linked"));
    ASSERT_EQ(mkdir(elsewhere.At("sub").c_str(), 0755), 0);
    WriteFile(elsewhere.At("sub/z.mode"), ModeText("z"));
    ASSERT_EQ(symlink(elsewhere.At("target.mode").c_str(), dir.At("link.mode").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.At("sub").c_str(), dir.At("linkdir").c_str()), 0);
    ASSERT_EQ(symlink(dir.path().c_str(), dir.At("loop").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.At("fifo").c_str(), 0600), 0);

    LevelMap<ModeData> map;
    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), true, map), 0);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(LoadFromFolder, LoadingTwiceRefusesEveryPairOnce) {
    ScratchDir dir;
    WriteFile(dir.At("a.mode"), ModeText("a", "whitelist"));
    WriteFile(dir.At("b.mode"), ModeText("b"));
    LevelMap<ModeData> map;
    ASSERT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), true, map), 0);
    WriteFile(dir.At("a.mode"), ModeText("a", "blacklist"));

    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::LoadFromFolder(dir.path(), true, map), 0);
    std::vector<LogLine> lines = log.lines();
    std::sort(lines.begin(), lines.end(),
              [](const LogLine& a, const LogLine& b) { return a.text < b.text; });
    EXPECT_EQ(
        lines,
        (std::vector<LogLine>{
            {LOG_ERR, "InsertSet failed: key a already exits: file = " + dir.At("a.mode") + " !"},
            {LOG_ERR, "InsertSet failed: key b already exits: file = " + dir.At("b.mode") + " !"},
        }));
    EXPECT_EQ(map["a"][dir.At("a.mode")].mode, "whitelist");  // the first record stays
}

// A policy record is filed under its subject, while "{}" fails with -5, logs both the load line
// and the insert line, and adds nothing.
TEST(InsertFromFile, FilesTheLoadedRecordOrRefusesTheFile) {
    ScratchDir dir;
    WriteFile(dir.At("p.policy"),
              R"({"policies": [{"subject": {"name": "app"}, "objects": [{"object": "o"}]}]})");
    WriteFile(dir.At("bad.policy"), "{}");
    LevelMap<PolicyData> map;
    LogCapture log;

    PolicyData loaded;
    EXPECT_EQ(ConfigFileHelper::InsertFromFile(dir.At("p.policy"), map, loaded), 0);
    EXPECT_EQ(loaded.policies.at(0).subject, "app");
    EXPECT_EQ(map.at("app").at(dir.At("p.policy")), loaded);

    PolicyData refused;
    EXPECT_EQ(ConfigFileHelper::InsertFromFile(dir.At("bad.policy"), map, refused), -5);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{
                  {LOG_ERR, "ConfigFileHelper::LoadFromFile " + dir.At("bad.policy") + " failed!"},
                  {LOG_ERR, "ConfigFileHelper::InsertFromFile folder " + dir.At("bad.policy") +
                                " failed!"}}));
}

// The path names no existing file, yet the call returns 0, files the passed record under its
// object and logs an info line.
TEST(InsertFromFile, ShortPathFilesTheRecordAsPassed) {
    LevelMap<ModeData> map;
    ModeData given;
    given.object = "given";
    LogCapture log;
    EXPECT_EQ(ConfigFileHelper::InsertFromFile("x.js", map, given), 0);
    EXPECT_EQ(map.at("given").at("x.js"), given);
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogLine>{{LOG_INFO, "ConfigFileHelper::LoadFromFolder file x.js ignored!"}}));
}

// A default PolicyData has the empty key and version "1.0"; a second record at the same key and
// path is refused and logged, and the first one stays.
TEST(InsertSet, FilesByRecordKeyAndKeepsTheFirstOfAPair) {
    LevelMap<PolicyData> map;
    PolicyData empty;  // no entries: the empty record key
    InsertSet(map, "/p/one", empty);
    PolicyData other = empty;
    other.version = "2";
    LogCapture log;
    InsertSet(map, "/p/one", other);
    // A new path under the same key is added.
    InsertSet(map, "/p/two", other);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("").at("/p/one").version, "1.0");
    EXPECT_EQ(map.at("").at("/p/two").version, "2");
    EXPECT_EQ(
        log.lines(),
        (std::vector<LogLine>{{LOG_ERR, "InsertSet failed: key  already exits: file = /p/one !"}}));

    // Entity records are keyed by name, so two files describing "viewer" sit together under one
    // key.
    LevelMap<EntityInfoData> entities;
    EntityInfoData viewer;
    viewer.name = "viewer";
    InsertSet(entities, "/e/viewer.subject", viewer);
    InsertSet(entities, "/e/viewer.object", viewer);
    EXPECT_EQ(entities.at("viewer").size(), 2u);
}

// What a walk visits: path, the folder as named, the kind, and that the
// entry can be opened through the folder descriptor.
std::vector<std::string> Walked(const std::string& folder, bool recursive) {
    std::vector<std::string> seen;
    const int result = zelk::WalkFolder(
        folder, recursive, zelk::WalkOrder::kByName, [&](const zelk::WalkEntry& entry) {
            // O_PATH with O_NOFOLLOW opens links and FIFOs themselves, without following them or
            // blocking, so every kind can be checked.
            const int fd = openat(entry.folder_fd, entry.name.c_str(), O_PATH | O_NOFOLLOW);
            seen.push_back(entry.path + " in " + entry.folder + " " +
                           std::to_string(static_cast<int>(entry.kind)) +
                           (fd >= 0 ? "" : " unopenable"));
            if (fd >= 0) close(fd);
        });
    if (result < 0) seen.push_back("error " + std::to_string(result));
    return seen;
}

// Unlike the loader, the walk reports temporary, leftover, link and other entries with their
// kinds. When descending, it gives the subfolder's files with that folder named and no entry for
// the subfolder itself.
TEST(FolderWalk, VisitsEveryEntryWithItsKindInNameOrder) {
    ScratchDir dir;
    WriteFile(dir.At("b.mode"), "");
    WriteFile(dir.At(".b.mode.0123456789ab"), "");
    WriteFile(dir.At("b.mode~"), "");
    ASSERT_EQ(mkdir(dir.At("a").c_str(), 0755), 0);
    WriteFile(dir.At("a/x.mode"), "");
    ASSERT_EQ(symlink("b.mode", dir.At("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.At("fifo").c_str(), 0600), 0);
    const std::string file = std::to_string(static_cast<int>(zelk::WalkEntryKind::kFile));
    const std::string temporary = std::to_string(static_cast<int>(zelk::WalkEntryKind::kTemporary));
    const std::string leftover = std::to_string(static_cast<int>(zelk::WalkEntryKind::kLeftover));
    const std::string folder = std::to_string(static_cast<int>(zelk::WalkEntryKind::kFolder));
    const std::string link = std::to_string(static_cast<int>(zelk::WalkEntryKind::kLink));
    const std::string other = std::to_string(static_cast<int>(zelk::WalkEntryKind::kOther));
    const std::string top = dir.path();

    EXPECT_EQ(Walked(top, true), (std::vector<std::string>{
                                     top + "/.b.mode.0123456789ab in " + top + " " + temporary,
                                     top + "/a/x.mode in " + top + "/a " + file,
                                     top + "/b.mode in " + top + " " + file,
                                     top + "/b.mode~ in " + top + " " + leftover,
                                     top + "/fifo in " + top + " " + other,
                                     top + "/link in " + top + " " + link,
                                 }));
    // Without descending, a subfolder is an entry; a folder named with a
    // final "/" gets no second one.
    EXPECT_EQ(Walked(top + "/", false),
              (std::vector<std::string>{
                  top + "/.b.mode.0123456789ab in " + top + "/ " + temporary,
                  top + "/a in " + top + "/ " + folder,
                  top + "/b.mode in " + top + "/ " + file,
                  top + "/b.mode~ in " + top + "/ " + leftover,
                  top + "/fifo in " + top + "/ " + other,
                  top + "/link in " + top + "/ " + link,
              }));
    // A missing folder and a regular file give distinct negative results.
    EXPECT_EQ(Walked(dir.At("missing"), true), (std::vector<std::string>{"error -2"}));
    EXPECT_EQ(Walked(dir.At("b.mode"), true), (std::vector<std::string>{"error -20"}));
}

// With DT_UNKNOWN the entry itself is examined without following links, so "linkdir" is a link,
// and a name that does not exist is classed as other.
TEST(FolderListing, EntriesWithoutAReportedTypeAreExamined) {
    ScratchDir dir;
    WriteFile(dir.At("file"), "");
    ASSERT_EQ(mkdir(dir.At("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", dir.At("link").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir.At("linkdir").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.At("fifo").c_str(), 0600), 0);
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        zelk::EntryKind kind;
    };
    const Case cases[] = {
        {"file", zelk::EntryKind::kFile},  {"sub", zelk::EntryKind::kDirectory},
        {"link", zelk::EntryKind::kLink},  {"linkdir", zelk::EntryKind::kLink},
        {"fifo", zelk::EntryKind::kOther}, {"gone", zelk::EntryKind::kOther},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zelk::KindOfEntry(fd, c.name, DT_UNKNOWN), c.kind) << c.name;
    }
    // A reported type is taken as it is.
    EXPECT_EQ(zelk::KindOfEntry(fd, "gone", DT_REG), zelk::EntryKind::kFile);
    // This holds even when it contradicts the file on disk.
    EXPECT_EQ(zelk::KindOfEntry(fd, "file", DT_LNK), zelk::EntryKind::kLink);
    close(fd);
}

}  // namespace
