// SPDX-License-Identifier: LGPL-2.1-or-later
// The glob dialect of configured names: telling a pattern from an exact value,
// converting a pattern into the text of an ECMAScript regular expression, and
// the escape-sequence reader the converter uses after a backslash.
//
// Every function here keeps no state between calls and may run on any number
// of threads at once.
#ifndef ZELK_COMMON_ZELKREGEX_H
#define ZELK_COMMON_ZELKREGEX_H

#include <cstddef>
#include <functional>
#include <string>

// What a conversion found (the converter's result).
enum ZelkPatternKind : int {
    kPatternPlain = 0,     // no wildcard and no class; brace groups stay plain
    kPatternTailGlob = 1,  // a "**" ends the pattern and nothing came before
    kPatternRegex = 2,     // "?", "[", a single "*", or any other "**"
    kPatternInvalid = 3,   // the conversion failed
};

// True when value holds one of the markers * + ? [ ^ { anywhere (escaped or
// not, before or after an embedded NUL). The empty string is not a pattern.
bool is_zelkregex(const std::string& value);

// Converts the NUL-terminated pattern into regular-expression text appended
// to output (callers pass an empty string; on failure it keeps what was
// appended before the error). glob_type 0 keeps wildcards off "/" and NUL,
// glob type 1 off "/" only; any other type fails at the first unescaped "*"
// or "?". At each unescaped "*", "?" and "[" and each "{" that opens a group,
// *position (set to 0 by the caller; null skips this) takes that offset while
// it still holds 0. Prints warnings and errors on standard output, one line
// each. Returns a ZelkPatternKind. Throws std::length_error when the text
// outgrows a string; a null pattern converts like the empty one.
int convert_zelkregex_to_pcre(const char* pattern, int glob_type, std::string& output,
                              int* position);

// True when value converts with glob type 0 (false when the conversion
// fails); the converter's messages are printed as in any conversion.
bool is_zelkregex_invalid(const std::string& value);

// strn_escseq without a length limit.
int str_escseq(const char** position, const char* extra);

// Reads the escape sequence that follows a backslash at *position: an octal
// number of up to three digits, one of the letters a e f n r t (its control
// code), '"' or '\' (its own code), "d" with up to three decimal digits, "x"
// with up to two hexadecimal digits, or a character of the NUL-terminated set
// extra (null for none), reading at most n characters for a number. Numbers
// stop before they would exceed 255. Returns the value (0 to 255) and moves
// *position past the sequence; returns -1 when there is none (past the letter
// for "d", "x" and unknown letters; unmoved when n is 0 or *position is null
// or at a NUL).
int strn_escseq(const char** position, const char* extra, size_t n);

// Reads an unsigned number in base (2 to 36) from at most n characters of
// text, stopping at the first character that is no digit of the base or
// would take the value above max_value. Stores the first unread position in
// *ret_end when ret_end is not null. No sign, blank or prefix is accepted;
// a bad base, n of 0 or a null text read nothing and return 0.
long strntol(const char* text, const char** ret_end, int base, long max_value, size_t n);

// True for the octal digits '0' to '7'.
bool isodigit(char c);

namespace zelk {

// Receives each message of a conversion, without its newline.
using PatternMessageSink = std::function<void(const std::string& message)>;

// convert_zelkregex_to_pcre with its messages handed to sink instead of
// standard output (a null sink drops them).
int ConvertPattern(const char* pattern, int glob_type, std::string& output, int* position,
                   const PatternMessageSink& sink);

// Prints one converter message on standard output the way the converter
// does, followed by a newline.
void PrintPatternMessage(const std::string& message);

}  // namespace zelk

#endif  // ZELK_COMMON_ZELKREGEX_H
