// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/nearest_word.h"

#include <algorithm>
#include <numeric>

namespace zelk {

// Keeps a single row of the distance table: before the inner loop, row[j] is the distance from the
// first i-1 bytes of a to the first j bytes of b, and it is overwritten in place with the value
// for i bytes.
size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the classic table, reused from left to right.
    std::vector<size_t> row(b.size() + 1);
    // Row 0 is the cost of building each prefix of b from nothing: j insertions for j bytes.
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        // diagonal carries the previous row's value at j-1, which the overwrite would otherwise
        // lose; row[0] becomes i deletions.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The three choices are deletion, insertion, and substitution; a substitution costs 0
            // when the bytes match. For example, "kitten" and "sitting" end at 3.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string NearestWord(std::string_view word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        // The limit is a third of the longer length, rounded down but never below 1. "strat"
        // against "start" gives 5 / 3 = 1 and a distance of 2, so that candidate is skipped.
        const size_t limit = std::max<size_t>(1, std::max(word.size(), candidate.size()) / 3);
        const size_t distance = EditDistance(word, candidate);
        if (distance > limit) continue;
        // The strict < leaves an earlier candidate in place on a tie.
        if (best.empty() || distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace zelk
