// SPDX-License-Identifier: LGPL-2.1-or-later
#include "status.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bus_connection.h"
#include "config/config_roots.h"
#include "config/folder_walk.h"
#include "config_source.h"
#include "exit_status.h"
#include "output.h"

// Passed to posix_spawnp so that dpkg runs with this tool's environment.
extern char** environ;

namespace zelk::tool {
namespace {

// The bus driver answers GetStatus on this interface only when the zelk-ac module is present.
constexpr char kInterface[] = "org.qel.ZelkAc1";

// Reads the a{sv} reply into status; unknown keys are skipped. Returns the first negative sd-bus
// result; on success, the result of leaving the array.
int ReadStatus(sd_bus_message* reply, BusStatus& status) {
    int r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    if (r < 0) return r;
    // Stops when no entry is left (0) or on an error (negative); the error is returned after the
    // loop.
    while ((r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(reply, "s", &key)) < 0) return r;
        const std::string name = key;
        // Reads a variant holding a string. A variant of any other type makes the read fail, and
        // ReadStatus then returns that error.
        auto read_string = [&](std::string& into) {
            const char* value = nullptr;
            int q = sd_bus_message_read(reply, "v", "s", &value);
            if (q >= 0) into = value;
            return q;
        };
        if (name == "Mode") {
            r = read_string(status.mode);
        } else if (name == "Rules") {
            r = sd_bus_message_read(reply, "v", "u", &status.rules);
        } else if (name == "RulesBuilt") {
            // RulesBuilt is in seconds, compared later with file mtime and ctime values.
            r = sd_bus_message_read(reply, "v", "x", &status.rules_built);
        } else if (name == "LibraryVersion") {
            r = read_string(status.library_version);
        } else if (name == "HostVersion") {
            r = read_string(status.host_version);
        } else if (name == "RefusedFiles") {
            // The variant is entered by hand because sd_bus_message_read_strv reads the array
            // inside it; the exit below leaves the variant again.
            if ((r = sd_bus_message_enter_container(reply, 'v', "as")) < 0) return r;
            char** paths = nullptr;
            if ((r = sd_bus_message_read_strv(reply, &paths)) < 0) return r;
            // sd_bus_message_read_strv hands back an allocated array, so each string and the array
            // itself are freed once copied.
            for (char** p = paths; p != nullptr && *p != nullptr; ++p) {
                status.refused_files.emplace_back(*p);
                free(*p);
            }
            free(paths);
            r = sd_bus_message_exit_container(reply);
        } else {
            r = sd_bus_message_skip(reply, "v");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(reply);
}

}  // namespace

// A missing method, interface or object means the bus has no module. That case returns 0 with
// status.served left false and ret_error untouched; any other failure returns a negative value
// with ret_error set.
int AskBusStatus(sd_bus* bus, BusStatus& status, std::string& ret_error) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", kInterface,
                               "GetStatus", &error, &reply, "");
    // Takes ownership so the reply is released on every return path.
    OwnedMessage owned(reply);
    if (r < 0) {
        const bool unknown = sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
                             sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_OBJECT);
        if (!unknown)
            ret_error = std::string("the bus did not answer: ") +
                        (error.message != nullptr ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        return unknown ? 0 : r;
    }
    status.served = true;
    r = ReadStatus(reply, status);
    if (r < 0) ret_error = std::string("the bus's answer cannot be read: ") + std::strerror(-r);
    return r;
}

namespace {

// The candidate version of dbus-daemon that apt offers; empty when unknown.
std::string ArchiveVersion() {
    // Keeps the last "Candidate:" value apt-cache prints. A failed popen gives empty, and so does
    // apt's "(none)".
    FILE* pipe = popen("apt-cache policy dbus-daemon 2>/dev/null", "r");
    if (pipe == nullptr) return {};
    std::string version;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const char* candidate = std::strstr(line, "Candidate:");
        if (candidate == nullptr) continue;
        char value[256] = {};
        // %255s leaves room for the terminator in the 256-byte buffer.
        if (std::sscanf(candidate, "Candidate: %255s", value) == 1) version = value;
    }
    pclose(pipe);
    return version == "(none)" ? std::string() : version;
}

// Whether Debian version a sorts before b.
bool OlderVersion(const std::string& a, const std::string& b) {
    // dpkg exits 0 exactly when a is lower than b. A failed spawn or wait gives false, so no
    // "older than" line is shown.
    const char* argv[] = {"dpkg", "--compare-versions", a.c_str(), "lt", b.c_str(), nullptr};
    // dpkg's own warnings (an unreadable ~/.dpkg.cfg of the caller's HOME)
    // are no part of the status.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "dpkg", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // Only a normal exit with status 0 counts; a signal or any other exit code means not older.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Local time with offset (YYYY-MM-DD HH:MM:SS +hhmm), or an empty text when localtime_r fails.
std::string TimeText(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    char text[64] = "";
    if (localtime_r(&t, &local) != nullptr) std::strftime(text, sizeof text, "%F %T %z", &local);
    return text;
}

}  // namespace

// Latest mtime or ctime of the entity, mode and policy folders at every level and of everything
// inside them. Returns 0 when the roots do not resolve, which keeps the stale check false.
int64_t NewestConfigurationChange(const std::string& root_dir) {
    ConfigRoots roots;
    std::string error;
    if (!ResolveRoots(root_dir, roots, error)) return 0;
    int64_t newest = 0;
    auto note = [&newest](const struct stat& st) {
        // ctime is counted too, so changes that leave mtime alone, such as chmod or a rename,
        // still count.
        newest = std::max<int64_t>({newest, st.st_mtime, st.st_ctime});
    };
    for (ConfigLevel level : kConfigLevels) {
        for (const std::string& folder :
             {roots.EntityFolder(level), roots.ModeFolder(level), roots.PolicyFolder(level)}) {
            struct stat st;
            if (lstat(folder.c_str(), &st) == 0) note(st);
            WalkFolder(folder, true, WalkOrder::kStream, [&](const WalkEntry& entry) {
                struct stat file;
                if (fstatat(entry.folder_fd, entry.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0) {
                    note(file);
                }
                // The folder holding each entry is also stat'ed, so that subfolders are covered.
                if (lstat(entry.folder.c_str(), &file) == 0) note(file);
            });
        }
    }
    return newest;
}

// Returns kExitUsage for a bad address and kExitFailure when connecting or asking fails. kExitOk
// comes only when the module answers in enforce mode; off, audit and disabled give kExitDenied.
int RunStatus(const StatusOptions& options, std::ostream& out, std::ostream& err) {
    std::string address;
    std::string error;
    if (!ResolveBusAddress(options.bus, options.address, address, error)) {
        err << "zelk-ac status: " << error << '\n';
        return kExitUsage;
    }
    OwnedBus bus;
    if (int r = ConnectBus(address, false, bus); r < 0) {
        err << "zelk-ac status: cannot connect to " << address << ": " << std::strerror(-r) << '\n';
        return kExitFailure;
    }
    BusStatus status;
    if (AskBusStatus(bus.get(), status, error) < 0) {
        err << "zelk-ac status: " << error << '\n';
        return kExitFailure;
    }
    const bool enforcing = status.served && status.mode == "enforce";
    // The configuration tree is scanned only when a module answered.
    const int64_t newest = status.served ? NewestConfigurationChange(options.root_dir) : 0;
    // Disabled mode is never stale. A rules_built of 0 with any dated file counts as stale.
    const bool stale = status.served && status.mode != "disabled" && newest > status.rules_built;
    // Debian versions (with a revision) of the bus are compared with the
    // archive's dbus-daemon.
    const std::string archive =
        status.host_version.find('-') != std::string::npos ? ArchiveVersion() : std::string();
    // apt is asked only for a host version containing '-', that is, one with a Debian revision.
    // Otherwise archive stays empty and outdated is false.
    const bool outdated = !archive.empty() && OlderVersion(status.host_version, archive);

    if (options.json) {
        out << nlohmann::json{{"bus", address},
                              {"served", status.served},
                              {"mode", status.served ? status.mode : "off"},
                              {"enforcing", enforcing},
                              {"rules", status.rules},
                              {"rules_built", status.rules_built},
                              {"refused_files", status.refused_files},
                              {"newest_configuration_change", newest},
                              {"rules_older_than_files", stale},
                              {"library_version", status.library_version},
                              {"host_version", status.host_version},
                              {"archive_version", archive},
                              {"host_older_than_archive", outdated}}
                   .dump()
            << '\n';
        return enforcing ? kExitOk : kExitDenied;
    }
    out << "bus " << Printable(address) << '\n';
    if (!status.served) {
        out << "zelk-ac: off: the bus does not answer " << kInterface
            << ".GetStatus, so it has no zelk-ac module and nothing enforces the rules\n";
        return kExitDenied;
    }
    out << "zelk-ac: " << status.mode << ", " << status.rules
        << (status.rules == 1 ? " rule" : " rules");
    // A build time of 0 prints without a time.
    if (status.rules_built != 0) out << " built " << TimeText(status.rules_built);
    out << " (library " << Printable(status.library_version) << ", bus "
        << Printable(status.host_version) << ")\n";
    if (status.mode == "audit") {
        out << "audit mode: calls the rules refuse are delivered and logged, not refused\n";
    }
    for (const std::string& path : status.refused_files) {
        // The bus names a path as the library writes it (Printable).
        std::string name;
        // A path the unescape rejects is shown as received, passed through Printable once more.
        if (!UnescapePrintable(path, name)) name = path;
        out << "refused file: " << Printable(name) << " (zelk-ac lint --strict says why)\n";
    }
    if (stale) {
        out << "the configuration changed at " << TimeText(newest)
            << ", after the rules in force were built: reload the bus to apply it\n";
    }
    if (outdated) {
        out << "the running bus (" << Printable(status.host_version)
            << ") is older than the dbus-daemon the archive offers (" << Printable(archive)
            << "): it lacks that version's fixes\n";
    }
    return enforcing ? kExitOk : kExitDenied;
}

}  // namespace zelk::tool
