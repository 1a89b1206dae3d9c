// Mode records: defaults, reading, writing and validity.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/mode_data.h"

namespace {

using nlohmann::json;

ModeData Mode(const std::string& object, const std::string& mode, const std::string& version) {
    ModeData m;
    m.object = object;
    m.mode = mode;
    m.version = version;
    return m;
}

TEST(ModeData, ReadsKeysWithDefaultsForAbsentOnes) {
    struct Case {
        const char* text;
        ModeData expected;
        bool valid;
    };
    const Case cases[] = {
        {"{}", Mode("", "blacklist", "1.0"), false},
        {R"({"object": "o"})", Mode("o", "blacklist", "1.0"), true},
        {R"({"object": "o", "mode": "whitelist", "version": "3"})", Mode("o", "whitelist", "3"),
         true},
        {R"({"object": "o", "mode": ""})", Mode("o", "", "1.0"), false},
        {R"({"object": "o", "mode": "whitelits"})", Mode("o", "whitelits", "1.0"), true},
        {R"({"mode": "whitelist", "extra": 1})", Mode("", "whitelist", "1.0"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ModeData m = Mode("old", "old", "old");
        json::parse(c.text).get_to(m);
        EXPECT_EQ(m, c.expected);
        EXPECT_EQ(m.IsValid(), c.valid);
    }
}

TEST(ModeData, WrongJsonTypesFailAndLeaveTheRecordUnchanged) {
    struct Case {
        const char* text;
        const char* what;
    };
    const Case cases[] = {
        {"[]", "[json.exception.type_error.306] cannot use value() with array"},
        {"5", "[json.exception.type_error.306] cannot use value() with number"},
        {R"({"object": "o", "version": 1.0})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"object": "o", "mode": null})",
         "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"object": ["o"]})", "[json.exception.type_error.302] type must be string, but is array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ModeData m = Mode("old", "old", "old");
        try {
            json::parse(c.text).get_to(m);
            ADD_FAILURE() << "no exception";
        } catch (const json::type_error& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
        EXPECT_EQ(m, Mode("old", "old", "old"));
    }
}

TEST(ModeData, IsWrittenWithThreeMembersInByteOrder) {
    json j = Mode("settings", "whitelist", "1.0");
    EXPECT_EQ(j.dump(4), "{\n    \"mode\": \"whitelist\",\n    \"object\": \"settings\",\n"
                         "    \"version\": \"1.0\"\n}");
    json empty = Mode("", "", "");
    EXPECT_EQ(empty.dump(), R"({"mode":"","object":"","version":""})");
    EXPECT_EQ(json::parse(j.dump()).get<ModeData>(), Mode("settings", "whitelist", "1.0"));
}

TEST(ModeData, FirstBrokenRuleNamesObjectThenMode) {
    EXPECT_EQ(zelk::FirstBrokenRule(Mode("", "", ""))->field, "object");
    EXPECT_EQ(zelk::FirstBrokenRule(Mode("o", "", ""))->field, "mode");
    EXPECT_FALSE(zelk::FirstBrokenRule(Mode("o", "m", "")));
}

}  // namespace
