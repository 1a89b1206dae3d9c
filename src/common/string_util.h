// SPDX-License-Identifier: LGPL-2.1-or-later
// Small string helpers shared by the library and its tools: prefix and
// suffix tests, joining, hexadecimal bytes and text made safe for one line
// of output.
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

// Whether text ends with suffix (byte-wise; an empty suffix always does).
inline bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Appends byte as two lowercase hexadecimal digits.
inline void AppendHexByte(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
}

// The items with separator between each two; "" for no items.
std::string Join(const std::vector<std::string>& items, std::string_view separator);

// Whether Printable writes c as \xhh wherever it stands: a control byte
// (below 0x20, or 0x7f), a double quote or a backslash.
inline bool IsEscapedByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\';
}

// Moves p past one well-formed UTF-8 sequence of two to four bytes (no
// overlong forms, no surrogates, nothing above U+10FFFF: what JSON parsers
// and D-Bus accept); false, with p unmoved, when there is none at p.
bool SkipUtf8Sequence(const char*& p, const char* end);

// text with every control byte, double quote and backslash written as \xhh
// (two lowercase digits), so that a name read from a file, the bus or /proc
// can neither break a line of log or text output nor forge one: it cannot
// close a quoted field, and every backslash in the result starts an escape
// of its own. Each byte that is not part of well-formed UTF-8 is written as
// \xhh too, so that the result is always valid UTF-8: D-Bus refuses (and
// its reference library aborts on) any other string, and a denial reason
// goes into the caller's error message. Well-formed UTF-8 is kept. Denial
// reasons and the admin tool's text output write names this way; reading
// each \xhh back as its byte gives the name again.
std::string Printable(std::string_view text);

// The size of Printable(text), without making it.
size_t PrintableSize(std::string_view text);

// Printable's output read back into ret_text: each \xhh becomes its byte.
// False, with ret_text untouched, for a backslash that starts no such
// escape, which Printable never writes.
bool UnescapePrintable(std::string_view text, std::string& ret_text);

// Printable(text) in double quotes: a name within a message.
std::string Quoted(std::string_view text);

}  // namespace zelk

#endif  // ZELK_COMMON_STRING_UTIL_H
