// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output.h"

namespace zelk::tool {

void WriteJsonLine(std::ostream& out, const nlohmann::json& value) {
    // An indent of -1 gives the compact single-line form. The flush makes each line appear at once
    // on a long-running output.
    out << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out.flush();
}

std::string IndentedJson(const nlohmann::json& value, const std::string& indent) {
    const std::string text = value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string result = indent;
    // The indent is added at the start and after every newline. For indent "  " and {"a":1}, the
    // output is "  {\n      \"a\": 1\n  }".
    for (char c : text) {
        result += c;
        if (c == '\n') result += indent;
    }
    return result;
}

std::string Quoted(const char* text) {
    if (text == nullptr) return "(none)";
    return Quoted(std::string(text));
}

std::string Quoted(const std::string& text) { return zelk::Quoted(text); }

const char* LevelName(int level) {
    switch (level) {
        case 1:
            return "usr-share";
        case 2:
            return "etc";
        case 3:
            return "var-lib";
        default:
            return "";
    }
}

}  // namespace zelk::tool
