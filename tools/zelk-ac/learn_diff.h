// SPDX-License-Identifier: LGPL-2.1-or-later
// A unified diff of two small texts, as learn shows what it would change.
#ifndef ZELK_TOOL_LEARN_DIFF_H
#define ZELK_TOOL_LEARN_DIFF_H

#include <string>

namespace zelk::tool {

// "--- OLD_LABEL", "+++ NEW_LABEL" and one hunk that shows every line of
// both texts (' ' kept, '-' removed, '+' added, along a longest common
// subsequence of lines); "" when the texts are equal. An empty old text
// is a new file: its label is written as /dev/null.
std::string UnifiedDiff(const std::string& old_text, const std::string& new_text,
                        const std::string& old_label, const std::string& new_label);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_LEARN_DIFF_H
