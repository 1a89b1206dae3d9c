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

TEST(RecordLoader, NumberOutOfRangeIsAParseErrorWithoutPosition) {
    PolicyData record;
    LoadOutcome outcome = zelk::LoadRecordFromText("1e400", record);
    EXPECT_EQ(outcome.failure, LoadFailure::kParse);
    EXPECT_EQ(outcome.message, "[json.exception.out_of_range.406] number overflow parsing '1e400'");
    EXPECT_EQ(outcome.line, 0u);
}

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
        }
        if (c.failure == LoadFailure::kInvalid) {
            EXPECT_EQ(outcome.broken_rule.field, c.detail);
        }
    }
}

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

// Deep nesting in every place a record reads: the parser, the destruction
// of the document, the conversion and the error report must all work
// without recursion that could exhaust the stack. A million levels at the
// top; a quarter of that inside members, which is still far beyond what
// any recursion survives.
template <typename T>
LoadFailure FailureAs(const std::string& text) {
    T record;
    return zelk::LoadRecordFromText(text, record).failure;
}

TEST(RecordLoader, DeepNestingNeverExhaustsTheStack) {
    const std::string open_arrays(1000000, '[');
    const std::string closed_arrays = open_arrays + std::string(open_arrays.size(), ']');
    const size_t inner = 250000;
    const std::string inner_arrays = std::string(inner, '[') + std::string(inner, ']');
    std::string open_objects;
    for (size_t i = 0; i < inner; ++i) open_objects += R"({"a":)";
    const std::string inner_objects = open_objects + "1" + std::string(inner, '}');

    // Every one of them nests deeper than a configuration text may.
    const LoadFailure kParse = LoadFailure::kParse;
    EXPECT_EQ(FailureAs<ModeData>(open_arrays), kParse);
    EXPECT_EQ(FailureAs<EntityInfoData>(closed_arrays), kParse);
    EXPECT_EQ(FailureAs<PolicyData>(open_objects), kParse);
    EXPECT_EQ(FailureAs<ModeData>(inner_objects), kParse);
    EXPECT_EQ(FailureAs<EntityInfoData>(R"({"tags": )" + inner_arrays + "}"), kParse);
    EXPECT_EQ(FailureAs<EntityInfoData>(R"({"attrs": )" + inner_objects + "}"), kParse);
    EXPECT_EQ(FailureAs<PolicyData>(R"({"policies": )" + inner_arrays + "}"), kParse);
    EXPECT_EQ(FailureAs<PolicyData>(R"({"policies": [{"subject": )" + inner_objects + "}]}"),
              kParse);
    EXPECT_EQ(FailureAs<PolicyData>(R"({"policies": [{"objects": [)" + inner_objects + "]}]}"),
              kParse);
    EXPECT_EQ(
        FailureAs<PolicyData>(R"({"policies": [{"objects": [{"timestamp": )" + inner_arrays + "}]}]}"),
        kParse);
}

// The nesting bound: 128 levels are read (here inside a member that is
// passed over), 129 are refused as a parse failure, wherever they are.
TEST(RecordLoader, NestingIsBoundedAt128Levels) {
    auto nested = [](size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    ModeData mode;
    zelk::LoadOutcome fits =
        zelk::LoadRecordFromText(R"({"object": "o", "x": )" + nested(127) + "}", mode);
    EXPECT_EQ(fits.failure, LoadFailure::kNone);
    zelk::LoadOutcome deep =
        zelk::LoadRecordFromText(R"({"object": "o", "x": )" + nested(128) + "}", mode);
    EXPECT_EQ(deep.failure, LoadFailure::kParse);
    EXPECT_EQ(deep.message, "nesting deeper than 128 arrays and objects");
    // Past a member of the wrong type too, where the document decides.
    EXPECT_EQ(FailureAs<ModeData>(R"({"object": 1, "x": )" + nested(128) + "}"),
              LoadFailure::kParse);
    EXPECT_EQ(FailureAs<ModeData>(R"({"object": 1, "x": )" + nested(127) + "}"),
              LoadFailure::kConversion);
}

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

// A file larger than the bound is refused from its size alone (these are
// sparse: nothing is written); one at the bound is read.
TEST(RecordLoader, FilesLargerThan16MiBAreRefusedUnread) {
    ScratchDir dir;
    auto sized = [&dir](const std::string& name, off_t size) {
        const std::string path = dir.At(name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    };
    std::string text;
    EXPECT_EQ(zelk::ReadWholeFile(sized("over", zelk::kMaxConfigFileBytes + 1), text), -EFBIG);
    ModeData record;
    LoadOutcome over = zelk::LoadRecordFromFile(dir.At("over"), record);
    EXPECT_EQ(over.failure, LoadFailure::kUnreadable);
    EXPECT_EQ(over.error, EFBIG);
    EXPECT_EQ(zelk::ReadWholeFile(sized("at", zelk::kMaxConfigFileBytes), text), 0);
    EXPECT_EQ(text.size(), zelk::kMaxConfigFileBytes);
}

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
