// SPDX-License-Identifier: LGPL-2.1-or-later
// Checking one message field against one configured name value.
#ifndef ZELK_AC_STRING_MATCH_H
#define ZELK_AC_STRING_MATCH_H

#include <string>

// True when field is accepted for the configured value: always for a value
// that is no pattern (the field is not read), for a pattern that does not
// convert and for one the matching engine refuses; for a pattern, false for
// a null field and otherwise whether the whole field matches. The
// converter's messages for the value are printed on standard output on every
// call. Patterns compiled on this thread are kept in a small cache, so a
// repeated value is compiled once; matching takes time linear in the field's
// length. Safe on any number of threads; throws only what allocating
// memory throws.
bool CheckStringMatchReg(const std::string& value, const char* field);

#endif  // ZELK_AC_STRING_MATCH_H
