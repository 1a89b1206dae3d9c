// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "ac/pid_info_client.h"
#include "common/log.h"
#include "output.h"
#include "zelk_ac_constants.h"

namespace zelk::tool {
namespace {

// A function-local static, created on first use and shared by CollectMessage, the CollectedLog
// constructor and destructor, and Take; it holds messages only while a CollectedLog has the sink
// installed.
std::vector<std::string>& Collected() {
    static std::vector<std::string> messages;
    return messages;
}

// The priority is dropped, so messages of every priority are collected alike, in the order they
// are logged.
void CollectMessage(int priority, const std::string& message) {
    (void)priority;
    Collected().push_back(message);
}

// The sink that the CollectedLog constructor replaced, put back by its destructor. There is one
// slot, so CollectedLog lifetimes must not overlap: a nested one would store CollectMessage here
// and leave it installed afterwards.
zelk::LogSink previous_sink = nullptr;

// The command IdentityReports names, and the sink it replaced.
std::string g_report_command;
zelk::PidInfoReportSink g_previous_report_sink = nullptr;

// Writes to the process's stderr with fwrite and flushes each line at once, instead of using a
// command's err stream.
void WriteIdentityReport(const std::string& line) {
    const std::string text = DescribeIdentityReport(g_report_command, line) + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The middle of text when it starts with prefix and ends with suffix.
bool Between(const std::string& text, const std::string& prefix, const std::string& suffix,
             std::string& ret_middle) {
    // The size test keeps prefix and suffix from overlapping. For example, "X failed!" (9
    // characters) fails against "X " plus " failed!" (10 characters), even though it starts and
    // ends with them.
    if (text.size() < prefix.size() + suffix.size() || !zelk::StartsWith(text, prefix) ||
        !zelk::EndsWith(text, suffix)) {
        return false;
    }
    // The middle's length is the text size minus both ends; "ConfigFileHelper::LoadFromFile
    // /a.json failed!" yields "/a.json".
    ret_middle = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return true;
}

// Whether message is one of the lines loading logs for a file or folder it
// refuses: the tool names those from the refused list instead.
bool IsRefusalLine(const std::string& message) {
    std::string subject;
    // Three shapes match: "LoadFromFile PATH failed!", "LoadFromFolder file PATH failed!", or
    // either prefix with " refused: " anywhere after it. The subject is not used.
    return Between(message, "ConfigFileHelper::LoadFromFile ", " failed!", subject) ||
           Between(message, "ConfigFileHelper::LoadFromFolder file ", " failed!", subject) ||
           ((StartsWith(message, "ConfigFileHelper::LoadFromFile ") ||
             StartsWith(message, "ConfigFileHelper::LoadFromFolder ")) &&
            message.find(" refused: ") != std::string::npos);
}

}  // namespace

bool ResolveRoots(const std::string& root_dir, ConfigRoots& ret_roots, std::string& ret_error) {
    // An empty root_dir gives a default ConfigRoots, without touching the filesystem.
    if (root_dir.empty()) {
        ret_roots = ConfigRoots();
        return true;
    }
    struct stat info;
    // stat follows symbolic links, so a link to a directory is accepted.
    if (stat(root_dir.c_str(), &info) != 0) {
        ret_error = "--root " + root_dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        ret_error = "--root " + root_dir + ": not a directory";
        return false;
    }
    // The root needs read permission to list it and execute permission to enter it; directories
    // below it are not tested here.
    if (access(root_dir.c_str(), R_OK | X_OK) != 0) {
        ret_error = "--root " + root_dir + ": " + std::strerror(errno);
        return false;
    }
    ret_roots = ConfigRoots::UnderDirectory(root_dir);
    return true;
}

// The command is stored before the sink is installed, so even the first report names it.
IdentityReports::IdentityReports(const std::string& command) {
    g_report_command = command;
    g_previous_report_sink = zelk::SetPidInfoReportSink(WriteIdentityReport);
}

IdentityReports::~IdentityReports() { zelk::SetPidInfoReportSink(g_previous_report_sink); }

std::string DescribeIdentityReport(const std::string& command, const std::string& line) {
    const std::string prefix = "zelk-ac " + command + ": ";
    // Both spellings are tried. "connect_server: No such file" becomes "zelk-ac check: identity
    // daemon socket PATH: No such file", where PATH is the configured socket path.
    for (const char* source : {"connect_server: ", "connect_server "}) {
        if (zelk::StartsWith(line, source)) {
            return prefix + "identity daemon socket " ZELK_AC_PID_INFO_SOCKET_PATH ": " +
                   Printable(line.substr(std::strlen(source)));
        }
    }
    return prefix + "the library reports: " + Printable(line);
}

std::string DescribeLibraryMessage(const LoadedConfig& config, const std::string& message) {
    // Refused files and folders come from the refused list, in its words.
    if (IsRefusalLine(message)) return "";
    std::string subject;
    // This matches "ZelkAcDbusInitCache NAME has N members, more than K: its rule covers every
    // member!", where K must equal kMaxRuleMembers for the line to be recognized.
    if (Between(message, "ZelkAcDbusInitCache ",
                " members, more than " + std::to_string(kMaxRuleMembers) +
                    ": its rule covers every member!",
                subject)) {
        // The last " has " is used, so an entity name that contains " has " still splits
        // correctly.
        const size_t has = subject.rfind(" has ");
        if (has != std::string::npos) {
            const std::string name = subject.substr(0, has);
            std::string files;
            // Lists every file that defines the entity, joined with ", "; if no file is known, the
            // line names the entity instead.
            const auto found = config.levels.entities.find(name);
            if (found != config.levels.entities.end()) {
                for (const auto& file : found->second) {
                    files += (files.empty() ? "" : ", ") + Printable(file.first);
                }
            }
            // has + 5 skips " has ", which leaves "N" as the count.
            return (files.empty() ? "entity " + Quoted(name) : files) + ": " +
                   subject.substr(has + 5) +
                   " members are more than a rule can announce: the rule covers every member";
        }
    }
    // Any other message, and an oversize line without " has ", is passed through as it is.
    return "the library reports: " + Printable(message);
}

// Messages left from before are cleared, so Take returns only those logged while this object
// lives.
CollectedLog::CollectedLog() {
    Collected().clear();
    previous_sink = zelk::SetLogSink(CollectMessage);
}

CollectedLog::~CollectedLog() {
    zelk::SetLogSink(previous_sink);
    Collected().clear();
}

// The swap empties the shared vector, so a later Take returns only messages logged after this one.
std::vector<std::string> CollectedLog::Take() {
    std::vector<std::string> messages;
    messages.swap(Collected());
    return messages;
}

LoadedConfig LoadConfig(const ConfigRoots& roots) {
    // The log covers both loading and merging; it is destroyed on return, which restores the
    // previous sink.
    CollectedLog log;
    LoadedConfig config;
    config.roots = roots;
    config.levels = LoadConfigLevels(roots);
    config.merged = MergeConfigLevels(config.levels, roots);
    // Refused files come first in config.log, in refused-list order, followed by the library's
    // other messages.
    for (const RefusedFile& refused : config.levels.refused) {
        config.log.push_back(Printable(refused.path) + ": " + refused.reason);
    }
    for (const std::string& message : log.Take()) {
        std::string line = DescribeLibraryMessage(config, message);
        if (!line.empty()) config.log.push_back(std::move(line));
    }
    return config;
}

bool LoadCommandConfig(const char* command, const std::string& root_dir, std::ostream& err,
                       LoadedConfig& ret_config) {
    ConfigRoots roots;
    std::string error;
    if (!ResolveRoots(root_dir, roots, error)) {
        err << "zelk-ac " << command << ": " << error << '\n';
        return false;
    }
    // ret_config is assigned only after the roots resolve.
    ret_config = LoadConfig(roots);
    return true;
}

RuleCache BuildRules(LoadedConfig& config, const std::string& bus) {
    // Only messages logged during BuildRuleCache are captured; they are appended after those from
    // loading.
    CollectedLog log;
    // The converter's messages are dropped: lint shows them as notes of its
    // own pattern findings.
    RuleCache cache = BuildRuleCache(config.merged, bus, PatternMessageSink());
    for (const std::string& message : log.Take()) {
        std::string line = DescribeLibraryMessage(config, message);
        if (!line.empty()) config.log.push_back(std::move(line));
    }
    return cache;
}

void ReportLibraryLog(const std::vector<std::string>& log, std::ostream& err) {
    // Nothing is written, not even the lint hint, when the log is empty.
    if (log.empty()) return;
    for (const std::string& line : log) err << "zelk-ac: " << line << '\n';
    err << "zelk-ac: the library uses the configuration without these; 'zelk-ac lint' checks "
           "every file\n";
}

}  // namespace zelk::tool
