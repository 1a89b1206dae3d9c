// SPDX-License-Identifier: LGPL-2.1-or-later
// Exit statuses of zelk-ac, shared by every command and listed in --help.
#ifndef ZELK_TOOL_EXIT_STATUS_H
#define ZELK_TOOL_EXIT_STATUS_H

namespace zelk::tool {

enum ExitStatus : int {
    kExitOk = 0,          // done; check: the call is allowed; lint: no errors
    kExitDenied = 1,      // check: the call is denied
    kExitUsage = 2,       // bad arguments
    kExitLintErrors = 3,  // lint: at least one error
    kExitFailure = 4,     // could not do the job (unreadable root, no bus, ...)
};

}  // namespace zelk::tool

#endif  // ZELK_TOOL_EXIT_STATUS_H
