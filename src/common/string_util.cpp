#include "common/string_util.h"

namespace zelk {

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += separator;
        text += items[i];
    }
    return text;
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
            result += "\\x";
            AppendHexByte(result, byte);
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace zelk
