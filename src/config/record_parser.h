// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a configuration text straight into a record, without building a
// JSON document first: the common case of a well-formed file whose members
// all have the expected types is read in one pass (by a small scanner when
// the text is plain JSON, else by the JSON library's event interface).
// Anything else is left to the document path of the record loader, which
// reports exactly why the text is refused; so this reader never has to
// explain a refusal. Costs one pass over the text and the record's own
// allocations.
#ifndef ZELK_CONFIG_RECORD_PARSER_H
#define ZELK_CONFIG_RECORD_PARSER_H

#include <cstddef>
#include <string>

namespace zelk {

enum class DirectParse {
    kRecord,   // read: ret_record holds what the document path would give
    kTooDeep,  // the text nests deeper than kMaxConfigNesting (record_loader.h)
               // before any syntax error
    kOther,    // anything else: the document path must decide
};

// Reads text into a default-constructed record of type T (ModeData,
// EntityInfoData or PolicyData) when it is one JSON object whose known
// members have the JSON types the record's reading hooks accept, each
// member once, and no number where a float would need converting (the
// members looked for are those of the record's member table,
// config/record_members.h). Returns kRecord then (ret_record is set,
// validity rules not checked), and leaves ret_record untouched otherwise.
// Never throws for bad input; only memory exhaustion can escape.
template <class T>
DirectParse ParseRecordDirectly(const std::string& text, T& ret_record);

}  // namespace zelk

#endif  // ZELK_CONFIG_RECORD_PARSER_H
