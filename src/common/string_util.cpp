// SPDX-License-Identifier: LGPL-2.1-or-later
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
        if (IsEscapedByte(c)) {
            result += "\\x";
            AppendHexByte(result, byte);
        } else {
            result += c;
        }
    }
    return result;
}

std::string Quoted(std::string_view text) { return "\"" + Printable(text) + "\""; }

}  // namespace zelk
