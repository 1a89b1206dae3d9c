// SPDX-License-Identifier: LGPL-2.1-or-later
// The keys each kind of configuration record knows (from the records' own
// member tables), the JSON type each must have, and which of them the
// library's decisions read. The record reader ignores unknown keys and
// fails on a wrong type without naming the key; this names the field in
// both cases, for the reasons loading gives and for the admin tool.
#ifndef ZELK_CONFIG_RECORD_SCHEMA_H
#define ZELK_CONFIG_RECORD_SCHEMA_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/rule_break.h"

namespace zelk {

enum class RecordKind { kEntity, kMode, kPolicy };

inline RecordKind KindOf(const EntityInfoData&) { return RecordKind::kEntity; }
inline RecordKind KindOf(const ModeData&) { return RecordKind::kMode; }
inline RecordKind KindOf(const PolicyData&) { return RecordKind::kPolicy; }

// "entity", "mode" or "policy".
const char* RecordName(RecordKind kind);

struct SchemaIssue {
    enum class Kind {
        kType,        // a known key holds the wrong JSON type: the record does not convert
        kUnknownKey,  // a key the record does not have: ignored
        kUnread,      // a field that is carried but that no decision reads
    };
    Kind kind = Kind::kType;
    std::string
        field;  // e.g. "attrs.exes", "policies[0].objects[1].timestamp"; "" for the document
    std::string message;  // starts with the field
};

// Walks document against the keys of kind, in document order (members of
// an object in key order). Type issues are found where the library's reader
// would fail; unknown keys and unread fields are found everywhere else.
std::vector<SchemaIssue> CheckDocument(RecordKind kind, const nlohmann::json& document);

// The first kType issue of CheckDocument: the field ("" for the document
// itself) and what is wrong with it ("must be an array of strings, is a
// string"); an empty rule when every member has a type kind takes.
RuleBreak FirstWrongType(RecordKind kind, const nlohmann::json& document);

}  // namespace zelk

#endif  // ZELK_CONFIG_RECORD_SCHEMA_H
