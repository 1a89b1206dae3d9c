// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the admin tool reads configuration from, and what the library says
// while it reads it.
#ifndef ZELK_TOOL_CONFIG_SOURCE_H
#define ZELK_TOOL_CONFIG_SOURCE_H

#include <ostream>
#include <string>
#include <vector>

#include "ac/rule_cache.h"
#include "config/config_roots.h"
#include "config/config_tree.h"

namespace zelk::tool {

// The real level roots for an empty root_dir, else the three roots below
// root_dir (root_dir/usr/share/qel/zelk/ and so on). Returns false with a
// message in ret_error when root_dir is not a directory that can be read;
// ret_roots is untouched then.
bool ResolveRoots(const std::string& root_dir, ConfigRoots& ret_roots, std::string& ret_error);

// Collects every message the library logs while it is alive, instead of
// sending it to the system log; the sink before it is restored afterwards.
// One at a time.
class CollectedLog {
public:
    CollectedLog();
    ~CollectedLog();
    CollectedLog(const CollectedLog&) = delete;
    CollectedLog& operator=(const CollectedLog&) = delete;

    // The messages so far, oldest first.
    std::vector<std::string> Take();
};

// While alive, what the library's identity-daemon connection reports comes
// out on standard error as the tool's own lines, "zelk-ac COMMAND: ...",
// naming the socket they concern. One at a time.
class IdentityReports {
public:
    explicit IdentityReports(const std::string& command);
    ~IdentityReports();
    IdentityReports(const IdentityReports&) = delete;
    IdentityReports& operator=(const IdentityReports&) = delete;
};

// The tool's line for one line the identity connection reported.
std::string DescribeIdentityReport(const std::string& command, const std::string& line);

// A configuration tree as the library loads it: the level maps, the merged
// records and what the library said about the files it refused, in the
// tool's words: "FILE: why" lines (the reasons of ConfigLevels::refused).
struct LoadedConfig {
    ConfigRoots roots;
    ConfigLevels levels;
    MergedConfig merged;
    std::vector<std::string> log;
};

LoadedConfig LoadConfig(const ConfigRoots& roots);

// A command's start: resolves root_dir (ResolveRoots) and loads the tree.
// Returns false after writing "zelk-ac COMMAND: why" to err when root_dir
// cannot be read; ret_config is untouched then.
bool LoadCommandConfig(const char* command, const std::string& root_dir, std::ostream& err,
                       LoadedConfig& ret_config);

// The library's rule cache for bus, built from config; what the library logs
// meanwhile is appended to config.log; the pattern converter's messages are
// dropped.
RuleCache BuildRules(LoadedConfig& config, const std::string& bus);

// The tool's line for one message the library logged while loading config
// or building its rules; empty for the lines about refused files and
// folders, which the refused list tells.
std::string DescribeLibraryMessage(const LoadedConfig& config, const std::string& message);

// Writes the lines of log to err as "zelk-ac: LINE", with a hint to run
// lint, when there are any.
void ReportLibraryLog(const std::vector<std::string>& log, std::ostream& err);

}  // namespace zelk::tool

#endif  // ZELK_TOOL_CONFIG_SOURCE_H
