// SPDX-License-Identifier: LGPL-2.1-or-later
#include "zelk_ac_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/child_program.h"

namespace zelk::testing {

nlohmann::json ToolRun::Json() const {
    // Parsing without exceptions turns bad output into a discarded value. That case records a
    // non-fatal failure that includes the output, and returns null instead of aborting the test.
    nlohmann::json value = nlohmann::json::parse(out, nullptr, false);
    if (value.is_discarded()) {
        ADD_FAILURE() << "not one JSON document:\n" << out;
        return nullptr;
    }
    return value;
}

ToolRun RunProgram(const std::vector<std::string>& argv) {
    // stdout goes to a file in a scratch directory that lives until the function returns. The
    // inner block destroys the ChildProgram before that file is read.
    ScratchDir scratch;
    const std::string output = scratch.At("stdout");
    SpawnOptions options;
    options.output_file = output;
    ToolRun run;
    {
        ChildProgram program(argv, options);
        EXPECT_TRUE(program.started());
        // A guard against a hang, not a speed limit: linting 65,536 entities
        // in the sanitizer build on a loaded machine takes over a minute.
        run.status = program.Wait(std::chrono::seconds(600));
        run.err = program.ErrorOutput();
    }
    run.out = ReadFile(output);
    return run;
}

ToolRun RunZelkAc(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZELK_AC_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

std::string ConfigTree::Write(const std::string& level, const std::string& relative,
                              const std::string& text) {
    // Files land at <root>/<level>/qel/zelk/<relative>, so Write("etc", "entity.d/a.object", ...)
    // writes <root>/etc/qel/zelk/entity.d/a.object.
    return WriteFileWithParents(dir_.At(level + "/qel/zelk/" + relative), text);
}

}  // namespace zelk::testing
