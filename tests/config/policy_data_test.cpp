// SPDX-License-Identifier: LGPL-2.1-or-later
// Policy records: reading (nesting, number conversions, wrong types),
// writing and validity.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "config/policy_data.h"
#include "support/record_builders.h"

namespace {

using nlohmann::json;
using zelk::testing::ConversionError;
using zelk::testing::MakeEntry;
using zelk::testing::MakeObject;
using zelk::testing::MakePolicy;

// The largest uint64_t; several negative or out-of-range inputs below are expected to become it.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// An empty object must give exactly a default PolicyData: version "1.0", no entries and zero for
// both numbers of a PolicyObject. With no entries it fails IsValid, so a file that sets nothing is
// never valid.
TEST(PolicyData, EmptyObjectReadsAsDefaultsAndIsInvalid) {
    PolicyData d = json::parse("{}").get<PolicyData>();
    EXPECT_EQ(d, PolicyData());
    EXPECT_EQ(d.version, "1.0");
    EXPECT_TRUE(d.policies.empty());
    EXPECT_FALSE(d.IsValid());
    EXPECT_EQ(PolicyObject().valid_period, 0u);
    EXPECT_EQ(PolicyObject().timestamp, 0u);
}

// Entries and their objects keep the order of the text; unknown members such as "other" and
// "extra" are skipped, and absent ones keep their defaults. The entry {} reads like an empty
// subject with no objects, and the two "viewer" entries stay separate rather than merged.
TEST(PolicyData, ReadsEntriesInFileOrder) {
    PolicyData d = json::parse(R"({"version": "2", "policies": [
        {"subject": {"name": "viewer", "other": 1},
         "objects": [{"object": "svc", "operations": ["read"], "valid_period": 5,
                      "timestamp": 7, "extra": null},
                     {"object": "svc2"}]},
        {"subject": {}, "objects": []},
        {},
        {"subject": {"name": "viewer"}, "objects": [{"object": "svc3", "operations": []}]}]})")
                       .get<PolicyData>();
    // Where MakeObject gets no numbers, valid_period and timestamp are expected to be 0, matching
    // "svc2" and "svc3", which name none.
    PolicyData expected = MakePolicy(
        {MakeEntry("viewer", {MakeObject("svc", {"read"}, 5, 7), MakeObject("svc2", {})}),
         MakeEntry("", {}), MakeEntry("", {}), MakeEntry("viewer", {MakeObject("svc3", {})})},
        "2");
    EXPECT_EQ(d, expected);
}

// The table fixes how a JSON number becomes uint64_t. Fractions drop toward zero: 1.9 gives 1 and
// -0.5 gives 0. Negative integers wrap modulo 2^64: -1 gives kMax and the smallest int64 gives
// 2^63. Doubles past the range give kMax above it and 2^63 below it, as 1e30 and -1e30 show, while
// 1e19 is still in range and exact.
TEST(PolicyData, NumbersConvertToUnsigned64Bits) {
    struct Case {
        const char* number;
        uint64_t expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"18446744073709551615", kMax},
        {"-1", kMax},
        {"-9223372036854775808", uint64_t{1} << 63},
        {"1.9", 1},
        {"0.5", 0},
        {"-0.5", 0},
        {"-1.5", kMax},  // truncated to -1, which is all bits set as for the integer
        {"1e19", 10000000000000000000u},
        {"1e30", kMax},
        {"-1e30", uint64_t{1} << 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        std::string text = std::string(R"({"object": "o", "valid_period": )") + c.number +
                           R"(, "timestamp": )" + c.number + "}";
        PolicyObject o = json::parse(text).get<PolicyObject>();
        EXPECT_EQ(o.valid_period, c.expected);
        EXPECT_EQ(o.timestamp, c.expected);
    }
}

// Each text has a wrong JSON type at some depth and must fail with the library's exact message:
// 306 where an object is needed but something else is found, 302 where a member has the wrong
// type. A null array or a null number fails rather than reading as the default.
TEST(PolicyData, WrongJsonTypesFailAndLeaveTheRecordUnchanged) {
    struct Case {
        const char* text;
        const char* what;
    };
    const Case cases[] = {
        {"[]", "[json.exception.type_error.306] cannot use value() with array"},
        {R"({"version": 1})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"policies": {}})",
         "[json.exception.type_error.302] type must be array, but is object"},
        {R"({"policies": null})",
         "[json.exception.type_error.302] type must be array, but is null"},
        {R"({"policies": [1]})", "[json.exception.type_error.306] cannot use value() with number"},
        {R"({"policies": [{"subject": "viewer"}]})",
         "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"policies": [{"subject": {"name": 1}}]})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"policies": [{"objects": {}}]})",
         "[json.exception.type_error.302] type must be array, but is object"},
        {R"({"policies": [{"objects": ["o"]}]})",
         "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"policies": [{"objects": [{"operations": "read"}]}]})",
         "[json.exception.type_error.302] type must be array, but is string"},
        {R"({"policies": [{"objects": [{"timestamp": "0"}]}]})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"policies": [{"objects": [{"valid_period": true}]}]})",
         "[json.exception.type_error.302] type must be number, but is boolean"},
        {R"({"policies": [{"objects": [{"valid_period": null}]}]})",
         "[json.exception.type_error.302] type must be number, but is null"},
    };
    const PolicyData before = MakePolicy({MakeEntry("s", {MakeObject("o", {"read"})})}, "old");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh copy for each case. Comparing it with before afterwards proves a failed
        // conversion wrote nothing, not even members that precede the bad one.
        PolicyData d = before;
        EXPECT_EQ(ConversionError(c.text, d), c.what);
        EXPECT_EQ(d, before);
    }
}

// Writing emits every member, empty ones included, with keys in byte order as nlohmann::json sorts
// them. So "objects" precedes "subject" and "timestamp" precedes "valid_period". kMax is written
// as an integer with all 20 digits, not as a rounded double.
TEST(PolicyData, IsWrittenWholeInByteOrder) {
    json j = MakePolicy(
        {MakeEntry("viewer", {MakeObject("svc", {"read"}, kMax, 3)}), MakeEntry("", {})});
    EXPECT_EQ(j.dump(4), R"({
    "policies": [
        {
            "objects": [
                {
                    "object": "svc",
                    "operations": [
                        "read"
                    ],
                    "timestamp": 3,
                    "valid_period": 18446744073709551615
                }
            ],
            "subject": {
                "name": "viewer"
            }
        },
        {
            "objects": [],
            "subject": {
                "name": ""
            }
        }
    ],
    "version": "1.0"
})");
    EXPECT_EQ(json(PolicyData()).dump(), R"({"policies":[],"version":"1.0"})");
}

// Writing then reading must give back the same record, even one that IsValid refuses. An empty
// version, a repeated subject, an empty operation word and an entry without objects all survive,
// as does kMax.
TEST(PolicyData, WrittenRecordReadsBackEqual) {
    const PolicyData records[] = {
        PolicyData(),
        MakePolicy(
            {MakeEntry("a", {MakeObject("o1", {"read", "write"}, kMax, 1), MakeObject("o2", {})}),
             MakeEntry("a", {MakeObject("o1", {""})}), MakeEntry("", {})},
            ""),
    };
    for (const PolicyData& d : records) {
        json j = d;
        EXPECT_EQ(json::parse(j.dump(4)).get<PolicyData>(), d);
    }
}

// FirstBrokenRule names the first broken rule by the path of its field, and IsValid must hold
// exactly when it names none. The cases fix the rules: at least one entry, a non-empty subject
// name, at least one object per entry, a non-empty object name and no empty operation word. An
// empty operations list, an empty version, any operation word and any number are allowed.
TEST(PolicyData, ValidityRules) {
    struct Case {
        const char* what;
        std::function<void(PolicyData&)> change;
        // Set when the changed record must stay valid; otherwise it holds the path of the first
        // field expected to break, with indices counting from zero.
        const char* broken_field;  // nullptr: valid
    };
    const Case cases[] = {
        {"valid", [](PolicyData&) {}, nullptr},
        {"no entries", [](PolicyData& d) { d.policies.clear(); }, "policies"},
        {"empty subject", [](PolicyData& d) { d.policies[1].subject.clear(); },
         "policies[1].subject.name"},
        {"no objects", [](PolicyData& d) { d.policies[1].objects.clear(); }, "policies[1].objects"},
        {"empty object name", [](PolicyData& d) { d.policies[1].objects[1].object.clear(); },
         "policies[1].objects[1].object"},
        {"empty operation word",
         [](PolicyData& d) {
             // The empty word is the second one, so the path ends in operations[1]: each word is
             // checked, not just the list as a whole.
             d.policies[1].objects[0].operations = {"read", ""};
         },
         "policies[1].objects[0].operations[1]"},
        {"no operations", [](PolicyData& d) { d.policies[1].objects[0].operations.clear(); },
         nullptr},
        {"any words, version and numbers",
         [](PolicyData& d) {
             d.version.clear();
             d.policies[0].objects[0].operations = {"fly"};
             d.policies[0].objects[0].valid_period = kMax;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The base record is valid, and its second entry holds two objects so that the index 1
        // used in the paths exists. Each case then breaks at most one rule.
        PolicyData d = MakePolicy(
            {MakeEntry("a", {MakeObject("o", {"read"})}),
             MakeEntry("b", {MakeObject("o", {"readwrite"}), MakeObject("p", {"deny"})})});
        c.change(d);
        zelk::RuleCheck broken = zelk::FirstBrokenRule(d);
        EXPECT_EQ(d.IsValid(), c.broken_field == nullptr);
        if (c.broken_field) {
            ASSERT_TRUE(broken);
            EXPECT_EQ(broken->field, c.broken_field);
        } else {
            EXPECT_FALSE(broken) << broken->field;
        }
    }
}

}  // namespace
