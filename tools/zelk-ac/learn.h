// SPDX-License-Identifier: LGPL-2.1-or-later
// zelk-ac learn: proposes the grants that would have allowed the calls a
// bus recorded (its denial lines, in audit or enforce mode, and monitor
// lines), shows them with the calls they come from and as a diff against
// the configuration, and writes them into a folder or, when asked, into a
// live level.
#ifndef ZELK_TOOL_LEARN_H
#define ZELK_TOOL_LEARN_H

#include <ostream>
#include <string>
#include <vector>

namespace zelk::tool {

struct LearnOptions {
    std::string root_dir;
    std::string bus;
    std::vector<std::string> logs;           // daemon log files ("-": standard input)
    std::vector<std::string> journal_files;  // saved `journalctl -o json` output
    std::vector<std::string> monitor_files;  // `zelk-ac monitor --json` output
    bool journal = false;                    // read the journal with journalctl
    std::string bus_unit = "dbus.service";   // the bus's unit, for journal entries
    std::string bus_user = "messagebus";     // the bus's user besides root
    std::string output_dir;                  // write a level's files below it
    std::string apply_level;                 // write into this level of the configuration
    bool json = false;
};

// kExitOk when the proposal was shown (and written where asked), kExitUsage
// for a level that cannot be applied to, kExitFailure when a recording,
// the configuration or a target cannot be read or written.
int RunLearn(const LearnOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_LEARN_H
