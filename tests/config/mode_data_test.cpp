// SPDX-License-Identifier: LGPL-2.1-or-later
// Mode records: defaults, reading, writing and validity.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/mode_data.h"
#include "support/record_builders.h"

namespace {

using nlohmann::json;
using zelk::testing::ConversionError;
using zelk::testing::MakeMode;

// Each row reads into a record prefilled with "old", so every absent key must come back as its
// default (object "", mode "blacklist", version "1.0") and not as "old". MakeMode takes object,
// mode and version in that order.
TEST(ModeData, ReadsKeysWithDefaultsForAbsentOnes) {
    struct Case {
        const char* text;
        ModeData expected;
        bool valid;
    };
    // Validity needs only a non-empty object and mode, and the mode word is not checked against a
    // list, so the misspelt "whitelits" is valid. Unknown keys such as "extra" are ignored.
    const Case cases[] = {
        {"{}", MakeMode("", "blacklist", "1.0"), false},
        {R"({"object": "o"})", MakeMode("o", "blacklist", "1.0"), true},
        {R"({"object": "o", "mode": "whitelist", "version": "3"})", MakeMode("o", "whitelist", "3"),
         true},
        {R"({"object": "o", "mode": ""})", MakeMode("o", "", "1.0"), false},
        {R"({"object": "o", "mode": "whitelits"})", MakeMode("o", "whitelits", "1.0"), true},
        {R"({"mode": "whitelist", "extra": 1})", MakeMode("", "whitelist", "1.0"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ModeData m = MakeMode("old", "old", "old");
        json::parse(c.text).get_to(m);
        EXPECT_EQ(m, c.expected);
        EXPECT_EQ(m.IsValid(), c.valid);
    }
}

// Unlike EntityInfoData, a failed read leaves every field at "old", even when a well-typed
// "object": "o" comes before the bad key in the text.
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
        {R"({"object": ["o"]})",
         "[json.exception.type_error.302] type must be string, but is array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ModeData m = MakeMode("old", "old", "old");
        EXPECT_EQ(ConversionError(c.text, m), c.what);
        EXPECT_EQ(m, MakeMode("old", "old", "old"));
    }
}

// Keys come out sorted by byte value (mode, object, version), also when every value is empty, and
// a compact dump parses back to the same record.
TEST(ModeData, IsWrittenWithThreeMembersInByteOrder) {
    json j = MakeMode("settings", "whitelist", "1.0");
    EXPECT_EQ(j.dump(4),
              "{\n    \"mode\": \"whitelist\",\n    \"object\": \"settings\",\n"
              "    \"version\": \"1.0\"\n}");
    json empty = MakeMode("", "", "");
    EXPECT_EQ(empty.dump(), R"({"mode":"","object":"","version":""})");
    EXPECT_EQ(json::parse(j.dump()).get<ModeData>(), MakeMode("settings", "whitelist", "1.0"));
}

// Only object and then mode are checked, so an empty version is not reported.
TEST(ModeData, FirstBrokenRuleNamesObjectThenMode) {
    EXPECT_EQ(zelk::FirstBrokenRule(MakeMode("", "", ""))->field, "object");
    EXPECT_EQ(zelk::FirstBrokenRule(MakeMode("o", "", ""))->field, "mode");
    EXPECT_FALSE(zelk::FirstBrokenRule(MakeMode("o", "m", "")));
}

}  // namespace
