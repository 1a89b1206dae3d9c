// SPDX-License-Identifier: LGPL-2.1-or-later
// Checking that text the library writes (zelk::Printable) is fit for a
// D-Bus string and one line of a log.
#ifndef ZELK_TESTS_PRINTABLE_TEXT_H
#define ZELK_TESTS_PRINTABLE_TEXT_H

#include <string>

namespace zelk::testing {

// Whether text is well-formed UTF-8 without control bytes: what a D-Bus
// string and one line of a log can hold.
bool IsOneLineOfUtf8(const std::string& text);

}  // namespace zelk::testing

#endif  // ZELK_TESTS_PRINTABLE_TEXT_H
