#include "output.h"

#include <cstdio>

namespace zelk::tool {

void WriteJsonLine(std::ostream& out, const nlohmann::json& value) {
    out << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    out.flush();
}

std::string IndentedJson(const nlohmann::json& value, const std::string& indent) {
    const std::string text = value.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string result = indent;
    for (char c : text) {
        result += c;
        if (c == '\n') result += indent;
    }
    return result;
}

std::string Printable(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            result += "\\n";
        } else if (c == '\t') {
            result += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            result += escaped;
        } else {
            result += c;
        }
    }
    return result;
}

std::string Quoted(const char* text) {
    if (text == nullptr) return "(none)";
    return Quoted(std::string(text));
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

std::string WithoutJsonTag(const std::string& message) {
    if (message.rfind("[json.exception.", 0) == 0) {
        const size_t end = message.find("] ");
        if (end != std::string::npos) return message.substr(end + 2);
    }
    return message;
}

const char* LevelName(int level) {
    switch (level) {
        case 1: return "usr-share";
        case 2: return "etc";
        case 3: return "var-lib";
        default: return "";
    }
}

}  // namespace zelk::tool
