// SPDX-License-Identifier: LGPL-2.1-or-later
// ConfigFileHelper::LoadFromJson and LoadFromFile: results, the exact
// system-log lines, and what the caller's record holds afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>

#include "config/config_reading.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace {

using zelk::testing::LogCapture;
using zelk::testing::LogLine;
using zelk::testing::ScratchDir;
using zelk::testing::WriteFile;

// Runs one table of texts through both ConfigFileHelper::LoadFromJson and LoadFromFile for mode,
// entity and policy records, checking the returned code, the exact captured syslog lines and
// whether the caller's record was written. Each load starts from a sentinel record and is compared
// with a fresh one. LoadFromJson answers -22 with one LOG_ERR line naming the text, and
// LoadFromFile answers -5 with one naming the path. Texts that parse but fail IsValid still leave
// the parsed record behind. Separate tests cover unreadable paths, paths of five bytes or less,
// and an invalid record read from disk.
enum class Kind { kMode, kEntity, kPolicy };

// Texts that load cleanly as each record type; the policy subject is an object with a name, since
// a bare string is refused below.
const char* const kValidMode = R"({"object": "settings", "mode": "whitelist"})";
const char* const kValidEntity =
    R"({"name": "viewer", "type": "object", "subtype": "dbus",
        "attrs": {"dbus_type": "system", "dbus_destination": "org.example.Viewer"}})";
const char* const kValidPolicy =
    R"({"policies": [{"subject": {"name": "app"}, "objects": [{"object": "viewer"}]}]})";

// Records pre-filled with a recognisable value, to see whether a load
// touched them.
template <typename T>
T Sentinel();
// Each sentinel sets one field, so a record the load writes over no longer equals a fresh
// sentinel.
template <>
ModeData Sentinel<ModeData>() {
    ModeData m;
    m.object = "sentinel";
    return m;
}
template <>
EntityInfoData Sentinel<EntityInfoData>() {
    EntityInfoData e;
    e.name = "sentinel";
    return e;
}
template <>
PolicyData Sentinel<PolicyData>() {
    PolicyData p;
    p.version = "sentinel";
    return p;
}

struct Loaded {
    int result;
    bool changed;  // the caller's record no longer holds the sentinel
};

enum class Source { kJsonText, kFile };

// A second, fresh sentinel is the reference, so changed is true whenever any field differs after
// the load.
template <typename T>
Loaded LoadAs(Source source, const std::string& input) {
    T record = Sentinel<T>();
    int result = source == Source::kJsonText ? ConfigFileHelper::LoadFromJson(input, record)
                                             : ConfigFileHelper::LoadFromFile(input, record);
    return {result, record != Sentinel<T>()};
}

Loaded Load(Kind kind, Source source, const std::string& input) {
    switch (kind) {
        case Kind::kMode:
            return LoadAs<ModeData>(source, input);
        case Kind::kEntity:
            return LoadAs<EntityInfoData>(source, input);
        case Kind::kPolicy:
            return LoadAs<PolicyData>(source, input);
    }
    // Reached only for a value outside the enum, giving result 0 and changed false.
    return {};
}

// Log line for a refused text: the message names the whole text.
std::string JsonMessage(const char* format, const std::string& text) {
    // Only the first %s is replaced, and each format below holds exactly one.
    std::string line = format;
    return line.replace(line.find("%s"), 2, text);
}

struct Case {
    const char* what;
    Kind kind;
    std::string text;
    const char* json_format;  // nullptr: loads cleanly
    bool file_parse_message;  // LoadFromFile logs the json::parse line (else "%s failed!")
    // True for clean loads and for texts that parse but then fail IsValid.
    bool changes_record;
};

// Each failure stage of LoadFromJson has its own message: parse, null value, exception while
// filling the record, and failed IsValid.
const char* const kParse = "ConfigFileHelper::LoadFromJson json::parse %s failed!";
const char* const kNull = "ConfigFileHelper::LoadFromJson data.is_null: %s!";
const char* const kCatch = "ConfigFileHelper::LoadFromJson catch exception: %s!";
const char* const kInvalid = "ConfigFileHelper::LoadFromJson config.IsValid failed: %s!";

std::vector<Case> Cases() {
    // The parser rejects comments, a second value, trailing text and any NUL byte, even one after
    // a complete value. Nesting 129 deep is refused at parse time, while 128 parses and then
    // throws as a mode. A string of 16 << 20 = 16777216 bytes plus 14 bytes of wrapping is refused
    // as too large. Null has its own line, arrays, numbers and wrongly typed members throw, and
    // the percent-sign text must load with no log at all.
    return {
        {"valid mode", Kind::kMode, kValidMode, nullptr, false, true},
        {"valid entity", Kind::kEntity, kValidEntity, nullptr, false, true},
        {"valid policy", Kind::kPolicy, kValidPolicy, nullptr, false, true},
        {"empty text", Kind::kMode, "", kParse, true, false},
        {"blank text", Kind::kPolicy, " \n\t", kParse, true, false},
        {"comment", Kind::kMode, "// mode\n" + std::string(kValidMode), kParse, true, false},
        {"block comment", Kind::kEntity, "/* x */ {}", kParse, true, false},
        {"second object", Kind::kMode, std::string(kValidMode) + kValidMode, kParse, true, false},
        {"trailing garbage", Kind::kPolicy, std::string(kValidPolicy) + " x", kParse, true, false},
        {"syntax error", Kind::kEntity, R"({"name": })", kParse, true, false},
        {"number too large", Kind::kPolicy, "1e400", kParse, true, false},
        {"number too large inside", Kind::kPolicy,
         R"({"policies": [{"objects": [{"timestamp": -1e400}]}]})", kParse, true, false},
        {"invalid UTF-8", Kind::kMode, "{\"object\": \"caf\xe9\"}", kParse, true, false},
        {"NUL byte after the value", Kind::kMode, std::string("{\"object\": \"a\"}\0", 16), kParse,
         true, false},
        {"NUL byte hiding trailing text", Kind::kMode, std::string("{\"object\": \"a\"}\0{", 17),
         kParse, true, false},
        {"NUL byte in a string", Kind::kMode, std::string("{\"object\": \"\0\"}", 15), kParse, true,
         false},
        {"nested deeper than 128", Kind::kMode, std::string(129, '[') + std::string(129, ']'),
         kParse, true, false},
        {"nested 128 deep", Kind::kMode, std::string(128, '[') + std::string(128, ']'), kCatch,
         false, false},
        {"larger than 16 MiB", Kind::kMode, R"({"object": ")" + std::string(16 << 20, 'o') + "\"}",
         kParse, true, false},
        {"null", Kind::kEntity, "null", kNull, false, false},
        {"array", Kind::kMode, "[]", kCatch, false, false},
        {"number", Kind::kPolicy, "0", kCatch, false, false},
        {"wrong member type", Kind::kEntity, R"({"name": "n", "attrs": {"exes": "/bin/x"}})",
         kCatch, false, false},
        {"subject as string", Kind::kPolicy,
         R"({"policies": [{"subject": "app", "objects": [{"object": "o"}]}]})", kCatch, false,
         false},
        {"mode without object", Kind::kMode, R"({"mode": "whitelist"})", kInvalid, false, true},
        {"dbus entity of another message type", Kind::kEntity,
         R"({"name": "v", "type": "object", "subtype": "dbus",
             "attrs": {"dbus_type": "system", "dbus_path": "/", "dbus_msg_type": "signal"}})",
         kInvalid, false, true},
        {"policy without entries", Kind::kPolicy, "{}", kInvalid, false, true},
        {"text with a percent sign", Kind::kMode, R"({"object": "%s%n"})", nullptr, false, true},
    };
}

TEST(LoadFromJson, ResultsAndLogLines) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Loaded loaded = Load(c.kind, Source::kJsonText, c.text);
        EXPECT_EQ(loaded.changed, c.changes_record);
        if (!c.json_format) {
            EXPECT_EQ(loaded.result, 0);
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        // Every text failure returns -22 and logs exactly one LOG_ERR line.
        EXPECT_EQ(loaded.result, -22);
        // The text is logged up to its first NUL byte, as syslog would show it.
        std::string logged = c.text.substr(0, c.text.find('\0'));
        EXPECT_EQ(log.lines(),
                  (std::vector<LogLine>{{LOG_ERR, JsonMessage(c.json_format, logged)}}));
    }
}

TEST(LoadFromFile, ResultsAndLogLines) {
    ScratchDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // Every case rewrites the same record.json, so each load reads only its own text.
        std::string path = WriteFile(dir.At("record.json"), c.text);
        LogCapture log;
        Loaded loaded = Load(c.kind, Source::kFile, path);
        EXPECT_EQ(loaded.changed, c.changes_record);
        if (!c.json_format) {
            EXPECT_EQ(loaded.result, 0);
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        // From a file every failure is -5, and the log names the path instead of the text.
        EXPECT_EQ(loaded.result, -5);
        // Texts refused by the parser get the json::parse line; null, exceptions and IsValid
        // failures all share the plain failed line.
        std::string expected =
            c.file_parse_message ? "ConfigFileHelper::LoadFromFile json::parse " + path + " failed!"
                                 : "ConfigFileHelper::LoadFromFile " + path + " failed!";
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{LOG_ERR, expected}}));
    }
}

TEST(LoadFromFile, PathsThatCannotBeReadGetTheParseMessage) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.At("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("nowhere", dir.At("dangling").c_str()), 0);
    WriteFile(dir.At("file"), kValidMode);
    // A missing file, a dangling link, a directory, a FIFO, a path through a regular file, the
    // empty /dev/null and a name past PATH_MAX each fail with the parse line and never the plain
    // one.
    const std::string paths[] = {
        dir.At("missing.mode"),
        dir.At("dangling"),
        dir.path(),
        dir.At("fifo"),
        dir.At("file/below"),
        "/dev/null",
        dir.At(std::string(PATH_MAX, 'x')),
    };
    for (const std::string& path : paths) {
        // The trace is cut to 80 characters because one path is longer than PATH_MAX.
        SCOPED_TRACE(path.substr(0, 80));
        LogCapture log;
        Loaded loaded = Load(Kind::kMode, Source::kFile, path);
        EXPECT_EQ(loaded.result, -5);
        EXPECT_FALSE(loaded.changed);
        EXPECT_EQ(log.lines(),
                  (std::vector<LogLine>{{LOG_ERR, "ConfigFileHelper::LoadFromFile json::parse " +
                                                      path + " failed!"}}));
    }
}

TEST(LoadFromFile, PathsOfFiveBytesOrLessAreIgnored) {
    ScratchDir dir;
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // Working inside the scratch directory lets relative names be short enough to test the length
    // rule.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    WriteFile("a.mode", kValidMode);
    WriteFile("a.mod", kValidMode);

    LogCapture log;
    ModeData six = Sentinel<ModeData>();
    // "a.mode" is six bytes, so it loads normally and logs nothing.
    EXPECT_EQ(ConfigFileHelper::LoadFromFile("a.mode", six), 0);
    EXPECT_EQ(six.object, "settings");
    EXPECT_TRUE(log.lines().empty());

    // "a.mod" is five bytes, and the empty and one-byte names are shorter still: each returns 0,
    // leaves the record untouched and logs one LOG_INFO line that names LoadFromFolder.
    for (const char* path : {"a.mod", "", "x"}) {
        log.clear();
        ModeData five = Sentinel<ModeData>();
        EXPECT_EQ(ConfigFileHelper::LoadFromFile(path, five), 0) << path;
        EXPECT_EQ(five, Sentinel<ModeData>());
        EXPECT_EQ(
            log.lines(),
            (std::vector<LogLine>{{LOG_INFO, std::string("ConfigFileHelper::LoadFromFolder file ") +
                                                 path + " ignored!"}}));
    }
    // Restores the working directory for the tests that follow.
    ASSERT_EQ(chdir(previous), 0);
}

TEST(LoadFromFile, InvalidRecordIsKeptAsRead) {
    ScratchDir dir;
    std::string path = WriteFile(dir.At("v.object"), R"({"name": "v", "type": "object",
        "subtype": "dbus", "attrs": {"dbus_type": "system", "dbus_path": "/",
        "dbus_msg_type": "signal"}})");
    EntityInfoData entity;
    // IsValid fails on this dbus entity, so the load reports -5, yet the caller's record keeps
    // every field read, plus the default eavesdrop value the text never set.
    EXPECT_EQ(ConfigFileHelper::LoadFromFile(path, entity), -5);
    EXPECT_EQ(entity.name, "v");
    EXPECT_EQ(entity.attrs.dbus_msg_type, "signal");
    EXPECT_EQ(entity.attrs.dbus_eavesdrop, "true");
}

}  // namespace
