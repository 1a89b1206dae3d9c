// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading records without a document: every text it reads must give the
// record the document path gives, and every text it cannot vouch for must
// be left to the document path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <type_traits>

#include "config/config_records.h"
#include "config/record_parser.h"

namespace {

using zelk::DirectParse;

// The record the reading hooks make of text's document.
template <typename T>
T ThroughDocument(const std::string& text) {
    // Parses text and converts it with from_json; a parse or type error escapes as an exception,
    // which ExpectAgreementOnMutations catches.
    T record;
    from_json(nlohmann::json::parse(text), record);
    return record;
}

// The direct reader must claim the text with kRecord and produce the record the document path
// produces. The ASSERT ends the case on a refusal, as there would be nothing to compare.
template <typename T>
void ExpectSameRecord(const std::string& text) {
    SCOPED_TRACE(text);
    T direct;
    ASSERT_EQ(zelk::ParseRecordDirectly(text, direct), DirectParse::kRecord);
    EXPECT_EQ(direct, ThroughDocument<T>(text));
}

// kOther means the direct reader declines. The version sentinel shows it writes nothing into the
// record when it declines, so the same record can then go through the document path.
template <typename T>
void ExpectLeftToTheDocument(const std::string& text) {
    SCOPED_TRACE(text);
    T record;
    record.version = "untouched";
    EXPECT_EQ(zelk::ParseRecordDirectly(text, record), DirectParse::kOther);
    EXPECT_EQ(record.version, "untouched");
}

TEST(RecordParser, ReadsWhatTheDocumentPathReads) {
    ExpectSameRecord<ModeData>(R"({"object": "o", "mode": "whitelist", "version": "2"})");
    ExpectSameRecord<ModeData>(R"({})");
    ExpectSameRecord<ModeData>(R"( {"mode": "", "n\u0061me": 1, "obj\u0065ct": "x\"y"} )");
    ExpectSameRecord<EntityInfoData>(R"({
        "name": "svc", "type": "object", "subtype": "dbus", "tags": ["a", "b"],
        "attrs": {"dbus_type": "system", "dbus_msg_type": "method_call",
                  "dbus_destination": "org.x", "dbus_path": "/x/*", "dbus_interface": "i",
                  "dbus_members": ["M", "N"], "dbus_path_namespace": "/p", "dbus_sender": "s",
                  "dbus_eavesdrop": "false", "dbus_args": [], "exes": ["/e"],
                  "exclude_exes": ["/x"], "additional_exes": ["/a"],
                  "quorvane_applicationid": "app", "unknown": {"deep": [[1, {"k": null}]]}},
        "owner": "o", "level": "l", "sensitivity": "s", "available_operations": ["read"],
        "description": "d", "description_zh_CN": "\u63cf\u8ff0", "version": "3",
        "extra": [true, false, null, 1.5, -2, "s", {}]})");
    // attrs without its two defaulted words keeps their defaults.
    ExpectSameRecord<EntityInfoData>(R"({"name": "n", "attrs": {"exes": []}})");
    // timestamp -1 and the all-ones valid_period must become the same values on both paths.
    // Entries with extra subject members, an empty subject or no subject at all read as the
    // document path reads them.
    ExpectSameRecord<PolicyData>(R"({"version": "1.0", "policies": [
        {"subject": {"name": "A", "other": [1]}, "objects": [
            {"object": "o", "operations": ["read", "deny"], "valid_period": 18446744073709551615,
             "timestamp": -1},
            {"object": "p", "operations": [], "extra": {"a": 1}}]},
        {"subject": {}, "objects": []},
        {"objects": [{}]}]})");
    ExpectSameRecord<PolicyData>(R"({"policies": []})");
    // Numbers at the edges of the plain reading and past them.
    ExpectSameRecord<PolicyData>(R"({"policies": [{"objects": [
        {"timestamp": 999999999999999999, "valid_period": -999999999999999999},
        {"timestamp": 1000000000000000000, "valid_period": -9223372036854775808},
        {"timestamp": -0, "valid_period": 0}]}]})");
    // Carriage return, newline, tab and space after the value are all whitespace.
    ExpectSameRecord<ModeData>("{\"object\":\"o\"}\r\n\t ");
    // UTF-8 of every length, at the edges of what is well formed.
    ExpectSameRecord<ModeData>(
        "{\"object\": \"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF"
        "\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\", \"\xE7\xA4\xBA\": 1}");
}

// Gives every member of record, through its member table, a value that no
// default has and no other member shares.
template <typename T>
void FillEveryMember(T& record, int& counter) {
    // counter runs over the whole tree so each value differs from every other. Numbers are 1000
    // plus counter, strings are the key and counter, such as "object-3", and string lists hold two
    // words. Record lists get two elements, each filled in turn, and nested records are filled
    // member by member.
    zelk::ForEachMember<T>([&](const auto& row) {
        auto& value = record.*row.field;
        using Value = std::decay_t<decltype(value)>;
        const std::string word = std::string(row.key) + "-" + std::to_string(++counter);
        if constexpr (zelk::HasMembers<Value>::value) {
            FillEveryMember(value, counter);
        } else if constexpr (zelk::IsRecordList<Value>::value) {
            value.resize(2);
            for (auto& element : value) FillEveryMember(element, counter);
        } else if constexpr (std::is_same_v<Value, uint64_t>) {
            value = 1000 + counter;
        } else if constexpr (std::is_same_v<Value, std::string>) {
            value = word;
        } else {
            value = {word, word + "+"};
        }
    });
}

// Every member a record's table names, however deep, is read, and into
// its own field.
template <typename T>
void ExpectEveryMemberRead() {
    // The filled record is written by the JSON writer and read back by the direct reader. As no
    // two values match, a member that is skipped or read into another's field breaks the equality.
    T record;
    int counter = 0;
    FillEveryMember(record, counter);
    const nlohmann::json document = record;
    T direct;
    ASSERT_EQ(zelk::ParseRecordDirectly(document.dump(), direct), DirectParse::kRecord);
    EXPECT_EQ(direct, record);
}

TEST(RecordParser, ReadsEveryMemberOfTheTables) {
    ExpectEveryMemberRead<ModeData>();
    ExpectEveryMemberRead<EntityInfoData>();
    ExpectEveryMemberRead<PolicyData>();
}

// The direct reader must decline anything but one whole object. That covers other top-level
// values, trailing text or commas, comments, wrong member types including null, repeated keys, a
// leading zero, a lone minus, a cut-off literal and a control character outside a string.
TEST(RecordParser, LeavesEverythingElseToTheDocumentPath) {
    for (const char* text : {
             "",
             "null",
             "[]",
             "1",
             "\"s\"",
             "{",
             "{} {}",
             "{\"object\": \"o\",}",
             "{\"object\": \"o\"} x",
             "/* c */ {}",
             "{\"object\": 1}",
             "{\"object\": null}",
             "{\"object\": [\"o\"]}",
             "{\"object\": {}}",
             "{\"object\": \"a\", \"object\": \"b\"}",
             "{\"x\": 01}",
             "{\"x\": -}",
             "{\"x\": tru}",
             "{\"object\": \"o\"\u0001}",
             // Not well-formed UTF-8: overlong, surrogate, too high, cut short.
             "{\"object\": \"\xC0\x80\"}",
             "{\"object\": \"\xE0\x9F\xBF\"}",
             "{\"object\": \"\xED\xA0\x80\"}",
             "{\"object\": \"\xF4\x90\x80\x80\"}",
             "{\"object\": \"\xE7\xA4\"}",
             "{\"object\": \"\x80\"}",
         }) {
        ExpectLeftToTheDocument<ModeData>(text);
    }
    // For EntityInfoData, tags or attrs of the wrong type or with elements of the wrong type, null
    // in their place and a repeated attrs are declined too.
    for (const char* text : {
             "{\"tags\": \"a\"}",
             "{\"tags\": [1]}",
             "{\"tags\": [[]]}",
             "{\"tags\": null}",
             "{\"attrs\": []}",
             "{\"attrs\": null}",
             "{\"attrs\": {\"exes\": \"/e\"}}",
             "{\"attrs\": {}, \"attrs\": {}}",
             "{\"attrs\": {\"dbus_type\": 1}}",
         }) {
        ExpectLeftToTheDocument<EntityInfoData>(text);
    }
    // For PolicyData, a fractional timestamp, which the document path would truncate, a quoted
    // number and a repeated subject name are declined as well.
    for (const char* text : {
             "{\"policies\": {}}",
             "{\"policies\": [1]}",
             "{\"policies\": [[]]}",
             "{\"policies\": [{\"subject\": \"A\"}]}",
             "{\"policies\": [{\"subject\": {\"name\": 1}}]}",
             "{\"policies\": [{\"subject\": {\"name\": \"a\", \"name\": \"b\"}}]}",
             "{\"policies\": [{\"objects\": [\"o\"]}]}",
             "{\"policies\": [{\"objects\": [{\"timestamp\": 1.5}]}]}",
             "{\"policies\": [{\"objects\": [{\"timestamp\": \"1\"}]}]}",
             "{\"policies\": [{\"objects\": [{\"operations\": [\"read\", 1]}]}]}",
         }) {
        ExpectLeftToTheDocument<PolicyData>(text);
    }
}

// Whatever the direct reader accepts, the document path accepts too and
// reads the same: checked on many small mutations of valid texts.
template <typename T>
void ExpectAgreementOnMutations(const std::string& valid, std::mt19937& random) {
    // The alphabet mixes JSON punctuation, digits, letters of the literals and escapes, and bytes
    // outside ASCII, so mutations reach strings, numbers, literals and UTF-8 checks alike. Each
    // round edits a fresh copy of the valid text one to three times.
    const std::string alphabet = "{}[]\",:0-1.5e \\unxtrfalsenul\xC3\xA9\xED\xA0\x80\xF4\x90\xBF";
    for (int round = 0; round < 3000; ++round) {
        std::string text = valid;
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
            const size_t at = random() % (text.size() + 1);
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
                case 0:
                    text.insert(at, 1, c);
                    break;
                case 1:
                    // at can equal the size so that an insert can land at the end; erase and
                    // replace need a byte at that position.
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = c;
                    break;
            }
        }
        T direct;
        // Declining is always allowed, so only texts the direct reader claims are checked: a claim
        // must mean the document path accepts the text and reads the same record.
        if (zelk::ParseRecordDirectly(text, direct) != DirectParse::kRecord) continue;
        SCOPED_TRACE(text);
        T through_document;
        try {
            through_document = ThroughDocument<T>(text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the document path refuses it: " << e.what();
            continue;
        }
        EXPECT_EQ(direct, through_document);
    }
}

TEST(RecordParser, AgreesWithTheDocumentPathOnMutatedTexts) {
    // A fixed seed gives the same mutations on every run, so a failure can be reproduced from its
    // trace.
    std::mt19937 random(15);
    ExpectAgreementOnMutations<ModeData>(R"({"object": "o", "mode": "m", "x": [1, {"y": 2}]})",
                                         random);
    ExpectAgreementOnMutations<ModeData>("{\"object\": \"\xE7\xA4\xBA\xC3\xA9\xF0\x9F\x98\x80\"}",
                                         random);
    ExpectAgreementOnMutations<EntityInfoData>(
        R"({"name": "n", "tags": ["a"], "attrs": {"exes": ["/e", "/f"], "dbus_path": "/p"}})",
        random);
    ExpectAgreementOnMutations<PolicyData>(
        R"({"policies": [{"subject": {"name": "A"}, "objects": [{"object": "o",
            "operations": ["read"], "timestamp": 12, "valid_period": -3}]}]})",
        random);
}

TEST(RecordParser, RecognisesTextsTooDeep) {
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    ModeData record;
    EXPECT_EQ(zelk::ParseRecordDirectly(deep, record), DirectParse::kTooDeep);
    // substr(1, 256) is 128 openings and 128 closings, which makes 129 levels inside the object
    // and is too deep. substr(2, 254) is 127 of each, 128 levels with the object, and is read.
    EXPECT_EQ(zelk::ParseRecordDirectly("{\"x\": " + deep.substr(1, 256) + "}", record),
              DirectParse::kTooDeep);
    EXPECT_EQ(zelk::ParseRecordDirectly("{\"x\": " + deep.substr(2, 254) + "}", record),
              DirectParse::kRecord);
    // A syntax error before the depth is reached is the document's to report.
    EXPECT_EQ(zelk::ParseRecordDirectly("{\"x\": ]" + deep + "}", record), DirectParse::kOther);
}

}  // namespace
