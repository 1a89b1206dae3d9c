// SPDX-License-Identifier: LGPL-2.1-or-later
// Text and JSON output of the admin tool.
#ifndef ZELK_TOOL_OUTPUT_H
#define ZELK_TOOL_OUTPUT_H

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <string_view>

#include "common/string_util.h"  // Printable: names in text output

namespace zelk::tool {

// One JSON value on one line. Strings that are not valid UTF-8 (file
// names, executable paths) are written with U+FFFD in place of the bad
// bytes instead of failing.
void WriteJsonLine(std::ostream& out, const nlohmann::json& value);

// value pretty-printed with four-space indentation, each line behind
// indent; invalid UTF-8 replaced as above. No final newline.
std::string IndentedJson(const nlohmann::json& value, const std::string& indent);

// Printable text in double quotes; "(none)" for a null field.
std::string Quoted(const char* text);
std::string Quoted(const std::string& text);

// "usr-share", "etc", "var-lib" for the levels 1 to 3; "" otherwise.
const char* LevelName(int level);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_OUTPUT_H
