// SPDX-License-Identifier: LGPL-2.1-or-later
// Entity records: defaults, reading from JSON (absent keys, wrong types),
// writing back, and the validity rule.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "config/entity_info.h"
#include "support/record_builders.h"

namespace {

using nlohmann::json;

// Parses and converts with get<>, so a wrong JSON type throws from nlohmann::json and the caller
// never receives a partial record.
EntityInfoData Read(const std::string& text) { return json::parse(text).get<EntityInfoData>(); }

// A valid D-Bus object entity; the validity rows change one thing in it.
EntityInfoData DBusObject() {
    EntityInfoData e;
    e.name = "viewer";
    e.type = "object";
    e.subtype = "dbus";
    // The smallest D-Bus setup that passes every rule: a bus word, a destination (one of
    // destination, path or interface is enough) and known operations, while members may be empty.
    e.attrs.dbus_type = "system";
    e.attrs.dbus_destination = "org.example.Viewer";
    e.attrs.dbus_members = {"Open"};
    e.available_operations = {"read", "readwrite"};
    return e;
}

// Reading "{}" must equal default construction, whose only non-empty values are version "1.0",
// dbus_msg_type "method_call" and dbus_eavesdrop "true". With no name, the record is not valid.
TEST(EntityInfo, EmptyObjectReadsAsDefaults) {
    EntityInfoData e = Read("{}");
    EXPECT_EQ(e, EntityInfoData());
    EXPECT_EQ(e.version, "1.0");
    EXPECT_EQ(e.attrs.dbus_msg_type, "method_call");
    EXPECT_EQ(e.attrs.dbus_eavesdrop, "true");
    EXPECT_TRUE(e.name.empty() && e.type.empty() && e.subtype.empty() && e.tags.empty());
    EXPECT_TRUE(e.attrs.dbus_type.empty() && e.attrs.exes.empty());
    EXPECT_FALSE(e.IsValid());
}

// The top-level "unknown" key and the attrs "other": null must be skipped without error, so only
// keys the reader knows are converted.
TEST(EntityInfo, ReadsEveryKeyAndIgnoresUnknownOnes) {
    EntityInfoData e = Read(R"({
        "name": "n", "type": "object", "subtype": "dbus", "tags": ["t1", "t2"],
        "owner": "o", "level": "l", "sensitivity": "s", "available_operations": ["read"],
        "description": "d", "description_zh_CN": "描述", "version": "2", "unknown": [1, {}],
        "attrs": {"dbus_type": "system", "dbus_msg_type": "signal", "dbus_destination": "de",
                  "dbus_path": "/p", "dbus_interface": "i", "dbus_members": ["m1", "m2"],
                  "dbus_path_namespace": "/ns", "dbus_sender": "se", "dbus_eavesdrop": "false",
                  "dbus_args": ["a"], "exes": ["/e"], "exclude_exes": ["/x"],
                  "additional_exes": ["/y"], "quorvane_applicationid": "q", "other": null}})");
    EXPECT_EQ(e.name, "n");
    EXPECT_EQ(e.type, "object");
    EXPECT_EQ(e.subtype, "dbus");
    EXPECT_EQ(e.tags, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(e.owner, "o");
    EXPECT_EQ(e.level, "l");
    EXPECT_EQ(e.sensitivity, "s");
    EXPECT_EQ(e.available_operations, std::vector<std::string>{"read"});
    EXPECT_EQ(e.description, "d");
    EXPECT_EQ(e.description_zh_CN, "描述");
    EXPECT_EQ(e.version, "2");
    const EntityAttrs& a = e.attrs;
    EXPECT_EQ(a.dbus_type, "system");
    EXPECT_EQ(a.dbus_msg_type, "signal");
    EXPECT_EQ(a.dbus_destination, "de");
    EXPECT_EQ(a.dbus_path, "/p");
    EXPECT_EQ(a.dbus_interface, "i");
    EXPECT_EQ(a.dbus_members, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(a.dbus_path_namespace, "/ns");
    EXPECT_EQ(a.dbus_sender, "se");
    EXPECT_EQ(a.dbus_eavesdrop, "false");
    EXPECT_EQ(a.dbus_args, std::vector<std::string>{"a"});
    EXPECT_EQ(a.exes, std::vector<std::string>{"/e"});
    EXPECT_EQ(a.exclude_exes, std::vector<std::string>{"/x"});
    EXPECT_EQ(a.additional_exes, std::vector<std::string>{"/y"});
    EXPECT_EQ(a.quorvane_applicationid, "q");
}

TEST(EntityInfo, ReadingOverwritesEveryFieldAndAttrsDefaultsComeFromScratch) {
    // A record that held other values: keys absent from the text, inside
    // "attrs" too, fall back to the defaults, not to what was there.
    EntityInfoData e = DBusObject();
    e.attrs.dbus_eavesdrop = "false";
    e.version = "9";
    // After this read, version is back to "1.0" and dbus_eavesdrop to "true", and "viewer", the
    // destination, members and operations are gone, so the record equals a default one except for
    // name and dbus_path.
    json::parse(R"({"name": "m", "attrs": {"dbus_path": "/q"}})").get_to(e);
    EntityInfoData expected;
    expected.name = "m";
    expected.attrs.dbus_path = "/q";
    EXPECT_EQ(e, expected);

    // With no "attrs" key at all, attrs are still reset to their defaults and the "/q" from the
    // previous read is dropped.
    json::parse(R"({"name": "m"})").get_to(e);
    EXPECT_EQ(e.attrs, EntityAttrs());
}

// ConversionError returns the failure text, which is compared with "" here and with the library's
// messages below.
TEST(EntityInfo, FailedReadingKeepsWhatWasReadBeforeTheFailingKey) {
    EntityInfoData e = DBusObject();
    // owner 1 fails, and the checks below pin the reading order. name is already "m" and attrs are
    // already at defaults, while available_operations still holds the old list, so it is read
    // after owner.
    EXPECT_NE(zelk::testing::ConversionError(R"({"name": "m", "owner": 1})", e), "");
    EXPECT_EQ(e.name, "m");
    EXPECT_EQ(e.attrs, EntityAttrs());
    EXPECT_EQ(e.available_operations, DBusObject().available_operations);
}

// Each expected text is the exact nlohmann::json exception message: type_error.306 comes from
// calling value() on a non-object, whether the whole document or "attrs", and type_error.302 from
// a present key of the wrong type.
TEST(EntityInfo, WrongJsonTypesFailWithTheLibraryTypeError) {
    struct Case {
        const char* text;
        const char* what;
    };
    // A null "attrs" fails instead of reading as absent. In the last two rows the error names the
    // key that comes later in the text: exes is read before dbus_sender, and
    // quorvane_applicationid before dbus_path_namespace.
    const Case cases[] = {
        {"[]", "[json.exception.type_error.306] cannot use value() with array"},
        {"\"name\"", "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"attrs": null})", "[json.exception.type_error.306] cannot use value() with null"},
        {R"({"attrs": []})", "[json.exception.type_error.306] cannot use value() with array"},
        {R"({"attrs": {"dbus_eavesdrop": true}})",
         "[json.exception.type_error.302] type must be string, but is boolean"},
        {R"({"version": 1.0})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"name": null})", "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"tags": "a"})", "[json.exception.type_error.302] type must be array, but is string"},
        {R"({"tags": ["a", 1]})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"attrs": {"exes": {}}})",
         "[json.exception.type_error.302] type must be array, but is object"},
        {R"({"available_operations": [null]})",
         "[json.exception.type_error.302] type must be string, but is null"},
        // With several wrong members, the first in reading order fails.
        {R"({"attrs": {"dbus_sender": 1, "exes": 1}})",
         "[json.exception.type_error.302] type must be array, but is number"},
        {R"({"attrs": {"dbus_path_namespace": [], "quorvane_applicationid": {}}})",
         "[json.exception.type_error.302] type must be string, but is object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh record for each row, because a failed read leaves earlier keys already
        // overwritten.
        EntityInfoData e;
        EXPECT_EQ(zelk::testing::ConversionError(c.text, e), c.what);
    }
}

// Every field is written, even empty strings and arrays, and keys come out sorted by byte value.
// That puts "dbus_path" before "dbus_path_namespace" and "description" before "description_zh_CN",
// since a shorter prefix sorts first.
TEST(EntityInfo, DefaultRecordIsWrittenWithEveryKeyInByteOrder) {
    json j = EntityInfoData();
    EXPECT_EQ(j.dump(4), R"({
    "attrs": {
        "additional_exes": [],
        "dbus_args": [],
        "dbus_destination": "",
        "dbus_eavesdrop": "true",
        "dbus_interface": "",
        "dbus_members": [],
        "dbus_msg_type": "method_call",
        "dbus_path": "",
        "dbus_path_namespace": "",
        "dbus_sender": "",
        "dbus_type": "",
        "exclude_exes": [],
        "exes": [],
        "quorvane_applicationid": ""
    },
    "available_operations": [],
    "description": "",
    "description_zh_CN": "",
    "level": "",
    "name": "",
    "owner": "",
    "sensitivity": "",
    "subtype": "",
    "tags": [],
    "type": "",
    "version": "1.0"
})");
}

TEST(EntityInfo, WrittenRecordReadsBackEqual) {
    EntityInfoData full = DBusObject();
    full.tags = {"x"};
    full.owner = "o";
    full.level = "l";
    full.sensitivity = "s";
    full.description = "d";
    full.description_zh_CN = "描述";
    // An empty version is written as "" and must read back as "" rather than the "1.0" default,
    // because the key is present in the text.
    full.version = "";
    full.attrs.dbus_path = "/p";
    full.attrs.dbus_interface = "i";
    full.attrs.dbus_path_namespace = "/n";
    full.attrs.dbus_sender = "s";
    full.attrs.dbus_eavesdrop = "false";
    full.attrs.dbus_args = {"a"};
    full.attrs.exes = {"/e"};
    full.attrs.exclude_exes = {"/x"};
    full.attrs.additional_exes = {"/y"};
    full.attrs.quorvane_applicationid = "q";
    // Both the default record and one with every field changed must survive a round trip through
    // indented text.
    for (const EntityInfoData& e : {EntityInfoData(), full}) {
        json j = e;
        EXPECT_EQ(json::parse(j.dump(4)).get<EntityInfoData>(), e);
    }
}

// Each row starts from DBusObject() and changes one thing. broken_field is the field
// FirstBrokenRule must report, and IsValid must be true exactly when nothing is reported.
TEST(EntityInfo, ValidityRules) {
    struct Case {
        const char* what;
        std::function<void(EntityInfoData&)> change;
        const char* broken_field;  // nullptr: valid
    };
    // The rows show these rules: subtype and type match case-sensitively ("Dbus", "Object" fail);
    // names clipboard and prohibitscreenshot skip the subtype rule but not the type rule;
    // dbus_type only has to be non-empty; a bad operation is reported with its index, so "execute"
    // at position 1 gives "available_operations[1]".
    const Case cases[] = {
        {"valid dbus object", [](EntityInfoData&) {}, nullptr},
        {"empty name", [](EntityInfoData& e) { e.name.clear(); }, "name"},
        {"unknown subtype", [](EntityInfoData& e) { e.subtype = "Dbus"; }, "subtype"},
        {"empty subtype", [](EntityInfoData& e) { e.subtype.clear(); }, "subtype"},
        {"clipboard with empty subtype",
         [](EntityInfoData& e) {
             e.name = "clipboard";
             e.subtype.clear();
         },
         nullptr},
        {"prohibitscreenshot with unknown subtype",
         [](EntityInfoData& e) {
             e.name = "prohibitscreenshot";
             e.subtype = "x";
         },
         nullptr},
        {"clipboard still needs a type",
         [](EntityInfoData& e) {
             e.name = "clipboard";
             e.subtype = "x";
             e.type = "thing";
         },
         "type"},
        {"unknown type", [](EntityInfoData& e) { e.type = "Object"; }, "type"},
        {"dbus subject is fine", [](EntityInfoData& e) { e.type = "subject"; }, nullptr},
        {"signal message type", [](EntityInfoData& e) { e.attrs.dbus_msg_type = "signal"; },
         "attrs.dbus_msg_type"},
        {"eavesdrop word", [](EntityInfoData& e) { e.attrs.dbus_eavesdrop = "yes"; },
         "attrs.dbus_eavesdrop"},
        {"no bus", [](EntityInfoData& e) { e.attrs.dbus_type.clear(); }, "attrs.dbus_type"},
        {"any bus word", [](EntityInfoData& e) { e.attrs.dbus_type = "?"; }, nullptr},
        {"no destination, path or interface",
         [](EntityInfoData& e) { e.attrs.dbus_destination.clear(); }, "attrs.dbus_destination"},
        {"interface alone",
         [](EntityInfoData& e) {
             e.attrs.dbus_destination.clear();
             e.attrs.dbus_interface = "org.example.I";
         },
         nullptr},
        {"path alone",
         [](EntityInfoData& e) {
             e.attrs.dbus_destination.clear();
             e.attrs.dbus_path = "/";
         },
         nullptr},
        {"members may be empty", [](EntityInfoData& e) { e.attrs.dbus_members.clear(); }, nullptr},
        {"unknown operation",
         [](EntityInfoData& e) {
             e.available_operations = {"read", "execute"};
         },
         "available_operations[1]"},
        {"all five operations",
         [](EntityInfoData& e) {
             e.available_operations = {"read", "write", "readwrite", "allow", "deny"};
         },
         nullptr},
        {"file entity ignores dbus rules",
         [](EntityInfoData& e) {
             e.subtype = "file";
             e.available_operations = {"read", "execute"};
             e.attrs = EntityAttrs();
             // With subtype "file", neither the D-Bus attributes nor the operation list is
             // checked, so "execute" and a "signal" message type both pass.
             e.attrs.dbus_msg_type = "signal";
         },
         nullptr},
        {"exe subject without exes",
         [](EntityInfoData& e) {
             e.type = "subject";
             e.subtype = "exe";
             // An exe subject passes with default attrs, so an empty exes list is not a broken
             // rule.
             e.attrs = EntityAttrs();
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntityInfoData e = DBusObject();
        c.change(e);
        // The result tests true when a rule is broken and then carries the field name and a
        // non-empty rule text.
        zelk::RuleCheck broken = zelk::FirstBrokenRule(e);
        EXPECT_EQ(e.IsValid(), c.broken_field == nullptr);
        if (c.broken_field) {
            ASSERT_TRUE(broken);
            EXPECT_EQ(broken->field, c.broken_field);
            EXPECT_FALSE(broken->rule.empty());
        } else {
            EXPECT_FALSE(broken) << broken->field;
        }
    }
}

// Fixing each reported field in turn reveals the next, which pins the check order: name, then
// subtype, then type, then the attribute rules.
TEST(EntityInfo, FirstBrokenRuleFollowsTheRuleOrder) {
    EntityInfoData e;  // no name, no subtype, no type
    EXPECT_EQ(zelk::FirstBrokenRule(e)->field, "name");
    e.name = "n";
    EXPECT_EQ(zelk::FirstBrokenRule(e)->field, "subtype");
    e.subtype = "dbus";
    EXPECT_EQ(zelk::FirstBrokenRule(e)->field, "type");
    e.type = "object";
    // Both are emptied at once to show that dbus_msg_type is reported before dbus_eavesdrop.
    e.attrs.dbus_msg_type = "";
    e.attrs.dbus_eavesdrop = "";
    EXPECT_EQ(zelk::FirstBrokenRule(e)->field, "attrs.dbus_msg_type");
}

}  // namespace
