// zelk-ac check: the library's decision on one method call, and why.
#ifndef ZELK_TOOL_CHECK_H
#define ZELK_TOOL_CHECK_H

#include <ostream>
#include <string>

namespace zelk::tool {

struct CheckOptions {
    std::string root_dir;
    std::string bus;
    // The caller: a process whose identity the identity daemon gives (pid
    // above 0), or an executable path and application id as given.
    int pid = 0;
    std::string exe;
    std::string app_id;
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    std::string request_interface;  // what classifies the request; the interface when empty
    bool json = false;
};

// kExitOk when every rule that selects the call allows it (or none
// selects it), kExitDenied when one denies it.
int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_CHECK_H
