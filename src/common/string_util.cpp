// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/string_util.h"

#include <utility>

namespace zelk {

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) text += separator;
        text += items[i];
    }
    return text;
}

// A byte past end reads as 0, below every allowed range, so a sequence cut short by end is refused
// and p stays where it was.
bool SkipUtf8Sequence(const char*& p, const char* end) {
    const auto byte = [&](size_t i) { return p + i < end ? static_cast<unsigned char>(p[i]) : 0u; };
    const unsigned lead = byte(0);
    size_t length;
    // Narrowing the second byte's range refuses overlong and out-of-range forms: after 0xE0 it
    // must be at least 0xA0, after 0xED at most 0x9F (no surrogates), after 0xF0 at least 0x90,
    // after 0xF4 at most 0x8F (nothing above U+10FFFF).
    unsigned low = 0x80, high = 0xBF;  // range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; e.g.
    // "\xC3\xA9" passes and moves p by 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    if (byte(1) < low || byte(1) > high) return false;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
    }
    p += length;
    return true;
}

namespace {

// Calls keep(first, last) for each run of bytes Printable keeps and
// escape(byte) for each byte it writes as \xhh, in order.
template <class Keep, class Escape>
void WalkPrintable(std::string_view text, Keep keep, Escape escape) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const char* start = p;
        if (static_cast<unsigned char>(*p) >= 0x80) {
            // Only the lead byte is escaped here; the loop then starts again at the next byte, so
            // each stray continuation byte is escaped on its own.
            if (!SkipUtf8Sequence(p, end)) {
                escape(static_cast<unsigned char>(*p++));
                continue;
            }
        } else if (IsEscapedByte(*p)) {
            escape(static_cast<unsigned char>(*p++));
            continue;
        } else {
            ++p;
        }
        keep(start, p);
    }
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string result;
    // The output is never shorter than text, so its size is a lower bound.
    result.reserve(text.size());
    WalkPrintable(
        text, [&](const char* first, const char* last) { result.append(first, last); },
        [&](unsigned char byte) {
            result += "\\x";
            AppendHexByte(result, byte);
        });
    return result;
}

size_t PrintableSize(std::string_view text) {
    size_t size = 0;
    WalkPrintable(
        text,
        [&](const char* first, const char* last) { size += static_cast<size_t>(last - first); },
        [&](unsigned char) { size += 4; });
    return size;
}

namespace {

// Only lowercase digits are read, matching AppendHexByte, so "\x4F" is refused.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool UnescapePrintable(std::string_view text, std::string& ret_text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Three more bytes must follow the backslash: for "\x4" (size 3, i 0), 3 >= 3 refuses it.
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        const int high = HexDigit(text[i + 2]);
        const int low = HexDigit(text[i + 3]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 3;
    }
    // ret_text is assigned only here, so a refused text leaves it untouched.
    ret_text = std::move(out);
    return true;
}

std::string Quoted(std::string_view text) { return "\"" + Printable(text) + "\""; }

}  // namespace zelk
