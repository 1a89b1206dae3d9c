// SPDX-License-Identifier: LGPL-2.1-or-later
// Translation of ECMAScript regular-expression text, as the standard
// library's std::regex reads it for char with the "C" locale, into the syntax
// of the linear-time engine (RE2 in Latin-1 mode, matching bytes).
//
// The translation keeps what an expression matches as a whole; captures,
// greediness and laziness are dropped because only whole-field matching is
// asked of it. Every class, "." and escape becomes an explicit byte set, so
// the engines' differences in class syntax, "." and escapes do not show.
// A text the standard engine refuses is refused here too; a text it accepts
// is refused only for a back-reference or a lookahead (neither has a
// linear-time form), for repetition counts whose product over nested
// repetitions exceeds kMaxRepeat (the engine's limit), or for groups nested
// deeper than kMaxRegexNesting.
#ifndef ZELK_COMMON_REGEX_TRANSLATION_H
#define ZELK_COMMON_REGEX_TRANSLATION_H

#include <string>

namespace zelk {

// Why a text was refused.
enum class RegexRefusal {
    kNone,           // translated
    kSyntax,         // the standard engine refuses the text as well
    kBackReference,  // "\1" and the like
    kLookahead,      // "(?=" and "(?!"
    kUnsupported,    // counts past kMaxRepeat, or nesting past kMaxRegexNesting
};

// Groups open at once that the translation follows.
constexpr int kMaxRegexNesting = 200;

// Largest repetition count, and largest product of the counts of nested
// counted repetitions ("{n,m}" counts m, "{n,}" counts n).
constexpr int kMaxRepeat = 1000;

struct RegexTranslation {
    RegexRefusal refusal = RegexRefusal::kNone;
    std::string text;   // the engine's syntax, when refusal is kNone
    std::string error;  // what was refused and at which offset, otherwise
};

// Translates ecma (embedded NULs are characters). Never throws except
// std::bad_alloc.
RegexTranslation TranslateRegex(const std::string& ecma);

}  // namespace zelk

#endif  // ZELK_COMMON_REGEX_TRANSLATION_H
