// Small string helpers shared by the library and its tools: prefix tests,
// joining, hexadecimal bytes and text made safe for one line of output.
#ifndef ZELK_COMMON_STRING_UTIL_H
#define ZELK_COMMON_STRING_UTIL_H

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Whether text begins with prefix (byte-wise; an empty prefix always does).
inline bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Appends byte as two lowercase hexadecimal digits.
inline void AppendHexByte(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
}

// The items with separator between each two; "" for no items.
std::string Join(const std::vector<std::string>& items, std::string_view separator);

// text with every control character (bytes below 0x20, and 0x7f) written as
// \n, \t or \xNN, so that a name read from a file or the bus cannot break a
// line of text output or forge another one. Other bytes, UTF-8 included,
// are kept as they are.
std::string Printable(std::string_view text);

}  // namespace zelk

#endif  // ZELK_COMMON_STRING_UTIL_H
