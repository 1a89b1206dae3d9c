// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/printable_text.h"

#include "common/string_util.h"

namespace zelk::testing {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool UnescapePrintable(const std::string& text, std::string& ret_name) {
    std::string name;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        const int high = HexValue(text[i + 2]);
        const int low = HexValue(text[i + 3]);
        if (high < 0 || low < 0) return false;
        name += static_cast<char>(high * 16 + low);
        i += 3;
    }
    ret_name = name;
    return true;
}

bool IsOneLineOfUtf8(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7f) return false;
        if (byte < 0x80) {
            ++p;
        } else if (!SkipUtf8Sequence(p, end)) {
            return false;
        }
    }
    return true;
}

}  // namespace zelk::testing
