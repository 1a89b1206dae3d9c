// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs the zelk-ac program (and other programs) on fixture trees and reads
// what it printed.
#ifndef ZELK_TESTS_TOOLS_ZELK_AC_RUNNER_H
#define ZELK_TESTS_TOOLS_ZELK_AC_RUNNER_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace zelk::testing {

struct ToolRun {
    int status = -1;  // exit status; -1 when killed or timed out
    std::string out;
    std::string err;

    // out parsed as one JSON document; null when it is not one (the test
    // then fails).
    nlohmann::json Json() const;
};

// Runs the program argv[0] (a path) and waits for it to end.
ToolRun RunProgram(const std::vector<std::string>& argv);

// Runs zelk-ac with args and waits for it to end.
ToolRun RunZelkAc(const std::vector<std::string>& args);

// A configuration tree below a scratch directory, for --root.
class ConfigTree {
public:
    const std::string& root() const { return dir_.path(); }

    // Writes text to the file at relative below the level root ("usr/share",
    // "etc" or "var/lib"), e.g. Write("etc", "entity.d/a.object", "{...}").
    // Returns the file's full path.
    std::string Write(const std::string& level, const std::string& relative,
                      const std::string& text);

private:
    ScratchDir dir_;
};

}  // namespace zelk::testing

#endif  // ZELK_TESTS_TOOLS_ZELK_AC_RUNNER_H
