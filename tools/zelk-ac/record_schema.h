// SPDX-License-Identifier: LGPL-2.1-or-later
// The keys each kind of configuration record knows (from the records' own
// member tables), the JSON type each must have, and which of them the
// library's decisions read. The library's reader ignores unknown keys and
// reports a wrong type without the key; this lets the tool name the field
// in both cases.
#ifndef ZELK_TOOL_RECORD_SCHEMA_H
#define ZELK_TOOL_RECORD_SCHEMA_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zelk::tool {

enum class RecordKind { kEntity, kMode, kPolicy };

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

}  // namespace zelk::tool

#endif  // ZELK_TOOL_RECORD_SCHEMA_H
