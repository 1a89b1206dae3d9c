// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading text written by zelk::Printable back into the bytes it came from,
// to check that what the library writes can be read one way only, and is
// fit for a D-Bus string.
#ifndef ZELK_TESTS_PRINTABLE_TEXT_H
#define ZELK_TESTS_PRINTABLE_TEXT_H

#include <string>

namespace zelk::testing {

// Reads every \xhh of text back as its byte and keeps every other byte.
// Returns false, with ret_name untouched, when a backslash starts anything
// but \x and two hexadecimal digits.
bool UnescapePrintable(const std::string& text, std::string& ret_name);

// Whether text is well-formed UTF-8 without control bytes: what a D-Bus
// string and one line of a log can hold.
bool IsOneLineOfUtf8(const std::string& text);

}  // namespace zelk::testing

#endif  // ZELK_TESTS_PRINTABLE_TEXT_H
