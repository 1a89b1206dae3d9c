// SPDX-License-Identifier: LGPL-2.1-or-later
// The nearest of a few known words to a mistyped one, for "did you mean"
// hints on commands and configuration keys.
#ifndef ZELK_COMMON_NEAREST_WORD_H
#define ZELK_COMMON_NEAREST_WORD_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// Levenshtein distance: insertions, deletions and substitutions of bytes.
size_t EditDistance(std::string_view a, std::string_view b);

// The candidate closest to word, when it is close enough to be a likely
// typing mistake (at most a third of the longer word's length away, and at
// least 1); "" otherwise. The first candidate wins a tie.
std::string NearestWord(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace zelk

#endif  // ZELK_COMMON_NEAREST_WORD_H
