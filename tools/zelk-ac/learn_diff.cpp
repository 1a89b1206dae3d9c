// SPDX-License-Identifier: LGPL-2.1-or-later
#include "learn_diff.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace zelk::tool {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each line's '\n', so a final newline adds no empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::string UnifiedDiff(const std::string& old_text, const std::string& new_text,
                        const std::string& old_label, const std::string& new_label) {
    if (old_text == new_text) return "";
    const std::vector<std::string> a = Lines(old_text);
    const std::vector<std::string> b = Lines(new_text);
    // common[i][j]: the longest common subsequence of a[i..] and b[j..].
    std::vector<std::vector<size_t>> common(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;) {
        for (size_t j = b.size(); j-- > 0;) {
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::string out = "--- " + (old_text.empty() ? std::string("/dev/null") : old_label) + "\n";
    out += "+++ " + new_label + "\n";
    // One hunk spans both whole texts, and an empty side starts at 0. For example, a new
    // three-line file gives "@@ -0,0 +1,3 @@".
    out += "@@ -" + std::to_string(a.empty() ? 0 : 1) + ',' + std::to_string(a.size()) + " +" +
           std::to_string(b.empty() ? 0 : 1) + ',' + std::to_string(b.size()) + " @@\n";
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            out += ' ' + a[i++] + '\n';
            ++j;
        } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
            out += '-' + a[i++] + '\n';
        } else {
            out += '+' + b[j++] + '\n';
        }
    }
    return out;
}

}  // namespace zelk::tool
