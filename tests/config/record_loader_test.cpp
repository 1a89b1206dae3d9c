// SPDX-License-Identifier: LGPL-2.1-or-later
// The account of one load: which stage refused the input, where the parser
// stopped, and which rule the record breaks. Also the inputs that must not
// take the process down: deep nesting, odd files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "config/config_records.h"
#include "config/record_loader.h"
#include "support/scratch_dir.h"

namespace {

using zelk::LoadFailure;
using zelk::LoadOutcome;
using zelk::testing::ScratchDir;
using zelk::testing::WriteFile;

TEST(RecordLoader, ParseErrorsCarryTheLibraryMessageAndPosition) {
    struct Case {
        const char* text;
        size_t byte, line, column;
    };
    const Case cases[] = {
        {"", 1, 1, 1},
        {"{\n  \"object\": x\n}", 15, 2, 13},
        {"{}\n{}", 4, 2, 1},
        {"// comment\n{}", 1, 1, 1},
        {"{\"object\": \"a\xff\"}", 14, 1, 14},
        {"{\n\n", 4, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ModeData record;
        LoadOutcome outcome = zelk::LoadRecordFromText(c.text, record);
        EXPECT_EQ(outcome.failure, LoadFailure::kParse);
        EXPECT_EQ(outcome.byte, c.byte);
        EXPECT_EQ(outcome.line, c.line);
        EXPECT_EQ(outcome.column, c.column);
        // The library's own message names the same place.
        std::string place =
            "line " + std::to_string(c.line) + ", column " + std::to_string(c.column);
        EXPECT_NE(outcome.message.find("[json.exception.parse_error.101]"), std::string::npos)
            << outcome.message;
        EXPECT_NE(outcome.message.find(place), std::string::npos) << outcome.message;
    }
}

TEST(RecordLoader, NulByteAfterTheValueIsAParseError) {
    // The JSON parser alone would stop at the NUL and accept the text.
    ModeData record;
    LoadOutcome outcome =
        zelk::LoadRecordFromText(std::string("{\"object\": \"a\"}\n\0garbage", 24), record);
    EXPECT_EQ(outcome.failure, LoadFailure::kParse);
    EXPECT_EQ(outcome.byte, 17u);
    EXPECT_EQ(outcome.line, 2u);
    EXPECT_EQ(outcome.column, 1u);
    EXPECT_EQ(record, ModeData());
}

// An overflowing number also fails as kParse, but the library's out_of_range.406 message has no
// position, and line stays 0 to show that.
TEST(RecordLoader, NumberOutOfRangeIsAParseErrorWithoutPosition) {
    PolicyData record;
    LoadOutcome outcome = zelk::LoadRecordFromText("1e400", record);
    EXPECT_EQ(outcome.failure, LoadFailure::kParse);
    EXPECT_EQ(outcome.message, "[json.exception.out_of_range.406] number overflow parsing '1e400'");
    EXPECT_EQ(outcome.line, 0u);
}

// Each stage has its own failure. A null document, with spaces around it allowed, is refused
// before conversion. A wrong type fails conversion with the library's message. A converted record
// that breaks a rule is kInvalid with the field's path. Subtype "dbus" needs attrs.dbus_type,
// while "file" needs nothing more.
TEST(RecordLoader, OutcomeOfEachStage) {
    struct Case {
        const char* text;
        LoadFailure failure;
        const char* detail;  // message for kConversion, field for kInvalid
    };
    const Case cases[] = {
        {"null", LoadFailure::kNullDocument, ""},
        {" null ", LoadFailure::kNullDocument, ""},
        {"[]", LoadFailure::kConversion,
         "[json.exception.type_error.306] cannot use value() with array"},
        {R"({"subtype": 1})", LoadFailure::kConversion,
         "[json.exception.type_error.302] type must be string, but is number"},
        {"{}", LoadFailure::kInvalid, "name"},
        {R"({"name": "n", "type": "object", "subtype": "dbus"})", LoadFailure::kInvalid,
         "attrs.dbus_type"},
        {R"({"name": "n", "type": "object", "subtype": "file"})", LoadFailure::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EntityInfoData record;
        LoadOutcome outcome = zelk::LoadRecordFromText(c.text, record);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_EQ(outcome.ok(), c.failure == LoadFailure::kNone);
        if (c.failure == LoadFailure::kConversion) {
            EXPECT_EQ(outcome.message, c.detail);
            // The key table names the member of the wrong type.
            EXPECT_EQ(outcome.wrong_type.field, c.text[0] == '[' ? "" : "subtype");
            EXPECT_EQ(outcome.wrong_type.rule, c.text[0] == '[' ? "must be an object, is an array"
                                                                : "must be a string, is a number");
        }
        if (c.failure == LoadFailure::kInvalid) {
            EXPECT_EQ(outcome.broken_rule.field, c.detail);
        }
    }
}

// Failed parses, null and wrong types all leave the sentinel untouched. Once the text converts,
// the record is replaced whole even though validation then fails: object, absent from the text, is
// back to empty, and mode holds the new word.
TEST(RecordLoader, RecordChangesOnlyWhenTheTextConverted) {
    ModeData sentinel;
    sentinel.object = "sentinel";
    for (const char* text : {"", "null", "[]", R"({"mode": 1})"}) {
        ModeData record = sentinel;
        zelk::LoadRecordFromText(text, record);
        EXPECT_EQ(record, sentinel) << text;
    }
    ModeData record = sentinel;
    EXPECT_EQ(zelk::LoadRecordFromText(R"({"mode": "whitelist"})", record).failure,
              LoadFailure::kInvalid);
    EXPECT_EQ(record.object, "");
    EXPECT_EQ(record.mode, "whitelist");
}

// Loads text into a fresh default T, for cases that check only the outcome.
template <typename T>
LoadOutcome LoadAs(const std::string& text) {
    T record;
    return zelk::LoadRecordFromText(text, record);
}

// Arrays and objects nested deeper than 128 levels are refused before the
// parse, at the bracket that opens level 129; brackets inside strings do
// not count. A million levels cost a scan of 129 bytes.
TEST(RecordLoader, NestingDeeperThan128IsAParseError) {
    // Builds levels openings, the inner text, then as many closings: nested(2, "[", "", "]") gives
    // "[[]]".
    auto nested = [](size_t levels, const std::string& open, const std::string& inner,
                     const std::string& close) {
        std::string text;
        for (size_t i = 0; i < levels; ++i) text += open;
        text += inner;
        for (size_t i = 0; i < levels; ++i) text += close;
        return text;
    };
    const std::string many_brackets(1000, '[');
    const std::string mode = R"({"object": "o", "mode": "m", "tags": )";
    struct Case {
        const char* what;
        std::string text;
        LoadFailure failure;
        size_t byte;  // for a refusal by depth
    };
    const Case cases[] = {
        {"a million open arrays", std::string(1000000, '['), LoadFailure::kParse, 129},
        {"129 arrays", nested(129, "[", "", "]"), LoadFailure::kParse, 129},
        {"128 arrays", nested(128, "[", "", "]"), LoadFailure::kConversion, 0},
        {"129 objects", nested(129, R"({"a":)", "1", "}"), LoadFailure::kParse, 129 * 5 - 4},
        {"128 objects", nested(128, R"({"a":)", "1", "}"), LoadFailure::kInvalid, 0},
        {"member 127 deep in the object", mode + nested(127, "[", "", "]") + "}",
         LoadFailure::kNone, 0},
        {"member 128 deep in the object", mode + nested(128, "[", "", "]") + "}",
         LoadFailure::kParse, mode.size() + 128},
        {"brackets in a string", R"({"mode": "m", "object": ")" + many_brackets + R"("})",
         LoadFailure::kNone, 0},
        {"brackets after an escaped quote",
         R"({"mode": "m", "object": "\")" + many_brackets + R"(\\"})", LoadFailure::kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadOutcome outcome = LoadAs<ModeData>(c.text);
        EXPECT_EQ(outcome.failure, c.failure) << outcome.message;
        if (c.byte != 0) {
            EXPECT_EQ(outcome.byte, c.byte);
            EXPECT_NE(outcome.message.find("deeper than 128"), std::string::npos);
        }
        // limit is kNesting exactly for refusals by depth, and kNone for every other outcome here,
        // conversion and validity failures included.
        EXPECT_EQ(outcome.limit, c.byte != 0 ? zelk::LoadLimit::kNesting : zelk::LoadLimit::kNone);
    }
}

// Texts and files up to 16 MiB are read; one byte more is refused before
// the parse (for a file, before it is read).
TEST(RecordLoader, TextsAndFilesLargerThan16MiBAreRefused) {
    ScratchDir dir;
    const std::string head = R"({"object": "o", "version": ")";
    // largest is head, filler, then the closing quote and brace, exactly kMaxConfigTextSize bytes,
    // asserted to be 16 MiB; too_large is built the same way but one byte longer. As text it fails
    // as kParse with limit kSize. As a file it is kUnreadable with EFBIG and the bound in the
    // message, and ReadWholeFile returns -EFBIG and leaves its output untouched.
    const std::string largest =
        head + std::string(zelk::kMaxConfigTextSize - head.size() - 2, 'v') + "\"}";
    ASSERT_EQ(largest.size(), 16u << 20);
    const std::string too_large = head + std::string(largest.size() - head.size() - 1, 'v') + "\"}";
    EXPECT_TRUE(LoadAs<ModeData>(largest).ok());
    EXPECT_EQ(LoadAs<ModeData>(too_large).failure, LoadFailure::kParse);
    EXPECT_EQ(LoadAs<ModeData>(too_large).limit, zelk::LoadLimit::kSize);

    ModeData record;
    WriteFile(dir.At("largest.mode"), largest);
    EXPECT_TRUE(zelk::LoadRecordFromFile(dir.At("largest.mode"), record).ok());
    WriteFile(dir.At("large.mode"), too_large);
    const LoadOutcome outcome = zelk::LoadRecordFromFile(dir.At("large.mode"), record);
    EXPECT_EQ(outcome.failure, LoadFailure::kUnreadable);
    EXPECT_EQ(outcome.error, EFBIG);
    EXPECT_EQ(outcome.limit, zelk::LoadLimit::kSize);
    EXPECT_NE(outcome.message.find("16777216"), std::string::npos);
    std::string text = "kept";
    EXPECT_EQ(zelk::ReadWholeFile(dir.At("large.mode"), text), -EFBIG);
    EXPECT_EQ(text, "kept");
    // A sparse file of 100 MB is refused by its size, without reading.
    ASSERT_EQ(truncate(dir.At("large.mode").c_str(), 100000000), 0);
    EXPECT_EQ(zelk::ReadWholeFile(dir.At("large.mode"), text), -EFBIG);
}

// The nesting bound: 128 levels are read (here inside a member that is
// passed over), 129 are refused as a parse failure, wherever they are.
TEST(RecordLoader, NestingIsBoundedAt128Levels) {
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    ModeData mode;
    // The object itself is level 1, so 127 arrays in "x" reach level 128 and are read, while 128
    // arrays reach level 129 and are refused.
    zelk::LoadOutcome fits =
        zelk::LoadRecordFromText(R"({"object": "o", "x": )" + nested(127) + "}", mode);
    EXPECT_EQ(fits.failure, LoadFailure::kNone);
    zelk::LoadOutcome deep =
        zelk::LoadRecordFromText(R"({"object": "o", "x": )" + nested(128) + "}", mode);
    EXPECT_EQ(deep.failure, LoadFailure::kParse);
    EXPECT_NE(deep.message.find("deeper than 128"), std::string::npos);
    // Past a member of the wrong type too, where the document decides.
    EXPECT_EQ(LoadAs<ModeData>(R"({"object": 1, "x": )" + nested(128) + "}").failure,
              LoadFailure::kParse);
    // At 127 arrays the depth check passes, so the wrong type of object surfaces as kConversion.
    EXPECT_EQ(LoadAs<ModeData>(R"({"object": 1, "x": )" + nested(127) + "}").failure,
              LoadFailure::kConversion);
}

// Each unreadable path gives kUnreadable, its errno and a message. The dangling link gives ENOENT
// because it is followed to its missing target, and a directory gives EISDIR. A FIFO and /dev/zero
// both give EINVAL. A 300-byte name component passes the usual 255-byte limit, giving
// ENAMETOOLONG.
TEST(RecordLoader, FilesThatCannotBeReadAreUnreadable) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.At("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("missing", dir.At("dangling").c_str()), 0);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir.At("missing"), ENOENT},
        {dir.At("dangling"), ENOENT},
        {dir.path(), EISDIR},
        {dir.At("fifo"), EINVAL},  // refused at once, not waited on
        {"/dev/zero", EINVAL},     // would never end
        {dir.At(std::string(300, 'x')), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PolicyData record;
        LoadOutcome outcome = zelk::LoadRecordFromFile(c.path, record);
        EXPECT_EQ(outcome.failure, LoadFailure::kUnreadable);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.message.empty());
    }
}

// An 8 MiB value, half the size bound, must load in full both from the file and through a symbolic
// link to it. ReadWholeFile returns 0 and replaces text with the whole contents, which is empty
// for an empty file. On failure it returns the negated errno and leaves text as it was.
TEST(RecordLoader, ReadsFilesWholeAndFollowsSymbolicLinks) {
    ScratchDir dir;
    std::string description(8 << 20, 'd');
    std::string large = R"({"object": "o", "version": ")" + description + "\"}";
    WriteFile(dir.At("large.mode"), large);
    ASSERT_EQ(symlink("large.mode", dir.At("link.mode").c_str()), 0);
    for (const char* name : {"large.mode", "link.mode"}) {
        ModeData record;
        EXPECT_TRUE(zelk::LoadRecordFromFile(dir.At(name), record).ok()) << name;
        EXPECT_EQ(record.version, description);
    }

    std::string text;
    EXPECT_EQ(zelk::ReadWholeFile(dir.At("large.mode"), text), 0);
    EXPECT_EQ(text, large);
    WriteFile(dir.At("empty"), "");
    EXPECT_EQ(zelk::ReadWholeFile(dir.At("empty"), text), 0);
    EXPECT_EQ(text, "");
    text = "kept";
    EXPECT_EQ(zelk::ReadWholeFile(dir.At("missing"), text), -ENOENT);
    EXPECT_EQ(text, "kept");
}

TEST(RecordLoader, ReadingAFileLeavesNoDescriptorOpen) {
    ScratchDir dir;
    WriteFile(dir.At("good.mode"), R"({"object": "o"})");
    WriteFile(dir.At("bad.mode"), "{");
    // open returns the lowest free descriptor, so the number given after the loads differs from
    // the one before if any load left a descriptor open. Those loads succeed, fail to parse or are
    // refused as a directory.
    int before = open("/dev/null", O_RDONLY);
    close(before);
    for (int i = 0; i < 3; ++i) {
        ModeData record;
        zelk::LoadRecordFromFile(dir.At("good.mode"), record);
        zelk::LoadRecordFromFile(dir.At("bad.mode"), record);
        zelk::LoadRecordFromFile(dir.path(), record);
    }
    int after = open("/dev/null", O_RDONLY);
    close(after);
    EXPECT_EQ(after, before);
}

}  // namespace
