// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/printable_text.h"

#include "common/string_util.h"

namespace zelk::testing {

bool IsOneLineOfUtf8(const std::string& text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        const auto byte = static_cast<unsigned char>(*p);
        // Rejects every C0 control, including tab and newline, and DEL; bytes from 0x80 up go to
        // the UTF-8 check.
        if (byte < 0x20 || byte == 0x7f) return false;
        if (byte < 0x80) {
            ++p;
        } else if (!SkipUtf8Sequence(p, end)) {
            // The loop relies on SkipUtf8Sequence moving p past the sequence whenever it succeeds.
            return false;
        }
    }
    return true;
}

}  // namespace zelk::testing
