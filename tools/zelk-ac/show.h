// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac show: the effective (merged) records, each with the files and
// levels it came from and what each file changed.
#ifndef ZELK_TOOL_SHOW_H
#define ZELK_TOOL_SHOW_H

#include <ostream>
#include <string>

namespace zelk::tool {

struct ShowOptions {
    std::string root_dir;  // empty: the real roots
    std::string bus;       // non-empty: only the records taking part in this bus's rules
    std::string type;      // "entity", "mode", "policy" or empty for all three
    std::string name;      // non-empty: only the records filed under this key
    bool json = false;
};

int RunShow(const ShowOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_SHOW_H
