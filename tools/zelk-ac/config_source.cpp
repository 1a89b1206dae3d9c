#include "config_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "common/log.h"
#include "output.h"

namespace zelk::tool {
namespace {

std::vector<std::string>& Collected() {
    static std::vector<std::string> messages;
    return messages;
}

void CollectMessage(int priority, const std::string& message) {
    (void)priority;
    Collected().push_back(message);
}

zelk::LogSink previous_sink = nullptr;

}  // namespace

bool ResolveRoots(const std::string& root_dir, ConfigRoots& ret_roots, std::string& ret_error) {
    if (root_dir.empty()) {
        ret_roots = ConfigRoots();
        return true;
    }
    struct stat info;
    if (stat(root_dir.c_str(), &info) != 0) {
        ret_error = "--root " + root_dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        ret_error = "--root " + root_dir + ": not a directory";
        return false;
    }
    if (access(root_dir.c_str(), R_OK | X_OK) != 0) {
        ret_error = "--root " + root_dir + ": " + std::strerror(errno);
        return false;
    }
    ret_roots = ConfigRoots::UnderDirectory(root_dir);
    return true;
}

CollectedLog::CollectedLog() {
    Collected().clear();
    previous_sink = zelk::SetLogSink(CollectMessage);
}

CollectedLog::~CollectedLog() {
    zelk::SetLogSink(previous_sink);
    Collected().clear();
}

std::vector<std::string> CollectedLog::Take() {
    std::vector<std::string> messages;
    messages.swap(Collected());
    return messages;
}

QuietStdout::QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    OwnedFd saved(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    const OwnedFd null_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (saved.valid() && null_fd.valid() && dup2(null_fd.get(), STDOUT_FILENO) >= 0) {
        saved_ = std::move(saved);
    }
}

QuietStdout::~QuietStdout() {
    if (!saved_.valid()) return;
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_.get(), STDOUT_FILENO);
}

LoadedConfig LoadConfig(const ConfigRoots& roots) {
    CollectedLog log;
    LoadedConfig config;
    config.roots = roots;
    config.levels = LoadConfigLevels(roots);
    config.merged = MergeConfigLevels(config.levels, roots);
    config.log = log.Take();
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
    ret_config = LoadConfig(roots);
    return true;
}

RuleCache BuildRules(LoadedConfig& config, const std::string& bus) {
    CollectedLog log;
    QuietStdout quiet;
    RuleCache cache = BuildRuleCache(config.merged, bus);
    for (std::string& message : log.Take()) config.log.push_back(std::move(message));
    return cache;
}

void ReportLibraryLog(const std::vector<std::string>& log, std::ostream& err) {
    if (log.empty()) return;
    for (const std::string& message : log) err << "zelk-ac: library: " << Printable(message) << '\n';
    err << "zelk-ac: some configuration files were not loaded; 'zelk-ac lint' tells why\n";
}

}  // namespace zelk::tool
