// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/proc_identity.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/log.h"
#include "common/proc_identity_internal.h"
#include "common/string_util.h"

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

constexpr char kSystemdController[] = "name=systemd";
constexpr char kUserSlice[] = "user.slice/user-";
constexpr char kAppSlice[] = "/app.slice/";
constexpr char kAppUnitPrefix[] = "app-";
constexpr char kServiceSuffix[] = ".service";
constexpr char kScopeSuffix[] = ".scope";
// What the kernel appends to the exe link of a process whose executable file
// has been removed, as a package upgrade does when it replaces the file.
constexpr char kDeletedSuffix[] = " (deleted)";

// True when needle starts at or after position from of text (a negative
// position counts from the start).
bool OccursFrom(const std::string& text, const char* needle, long from) {
    return text.find(needle, from < 0 ? 0 : static_cast<size_t>(from)) != std::string::npos;
}

// "app-<launcher>-<id>@<n>.service": the id runs from the first '-' after the
// launcher's first letter to the next '@'.
std::string IdOfServiceUnit(const std::string& path, size_t app) {
    size_t dash = path.find('-', app + 5);
    if (dash == std::string::npos) return {};
    size_t at = path.find('@', dash + 1);
    if (at == std::string::npos) return {};
    return path.substr(dash + 1, at - dash - 1);
}

// "app-<launcher>-<id>-<n>.scope": the id lies between the last two dashes.
std::string IdOfScopeUnit(const std::string& path) {
    size_t last = path.rfind('-');
    if (last == std::string::npos || last == 0) return {};
    size_t before = path.rfind('-', last - 1);
    if (before == std::string::npos) return {};
    return path.substr(before + 1, last - before - 1);
}

// The raw id in a cgroup path (which may still end with a newline).
std::string IdOfCgroupPath(const std::string& path) {
    if (path.find('/') == std::string::npos) return {};
    size_t user = path.find(kUserSlice);
    if (user == std::string::npos) return {};
    size_t slice = path.find(kAppSlice, user + 1);
    if (slice == std::string::npos) return {};
    size_t app = path.find(kAppUnitPrefix, slice + std::strlen(kAppSlice));
    if (app == std::string::npos) return {};
    long length = static_cast<long>(path.size());
    if (length >= 10 && OccursFrom(path, kServiceSuffix, length - 10)) {
        return IdOfServiceUnit(path, app);
    }
    if (length >= 8 && OccursFrom(path, kScopeSuffix, length - 8)) return IdOfScopeUnit(path);
    return {};
}

}  // namespace

std::string parseCGroupsPath(FILE* file) {
    std::string path;
    bool found = false;
    char line[4096];
    std::memset(line, 0, sizeof line);
    while (std::fgets(line, sizeof line, file)) {
        std::string text(line);
        size_t first = text.find(':');
        if (first == std::string::npos) continue;  // one whole, non-empty field
        size_t second = text.find(':', first + 1);
        if (second == std::string::npos) continue;  // not a cgroup line
        std::string controller = text.substr(first + 1, second - first - 1);
        if (controller.empty()) {
            // The unified hierarchy line is authoritative: it ends the search.
            path = text.substr(second + 1);
            found = true;
            break;
        }
        if (controller == kSystemdController) {
            path = text.substr(second + 1);
            found = true;
        }
    }
    if (!found) return {};
    return IdOfCgroupPath(path);
}

namespace zelk {

std::string DecodeUnitNameEscapes(const std::string& raw) {
    const size_t length = std::strlen(raw.c_str());
    std::string decoded;
    decoded.reserve(length);
    size_t i = 0;
    while (i < length) {
        if (raw[i] == '\\' && i + 1 < length && raw[i + 1] == 'x' && i + 3 < length) {
            const char digits[3] = {raw[i + 2], raw[i + 3], '\0'};
            decoded.push_back(static_cast<char>(std::strtol(digits, nullptr, 16)));
            i += 4;
        } else {
            decoded.push_back(raw[i]);
            i += 1;
        }
    }
    return decoded;
}

std::string ApplicationIdFromCgroupFile(const char* path) {
    FilePtr file(std::fopen(path, "r"));
    if (!file) return {};
    std::string raw = parseCGroupsPath(file.get());
    file.reset();
    if (raw.empty()) return raw;
    return DecodeUnitNameEscapes(raw);
}

}  // namespace zelk

std::string GetPidExePath(int pid) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/%d/exe", pid);
    char target[4096];
    ssize_t length = readlink(proc_path, target, sizeof target - 1);
    if (length < 0) {
        zelk::LogMessage(LOG_ERR, "readlink error exePath = %s!", proc_path);
        return {};
    }
    std::string path(target, static_cast<size_t>(length));
    const std::string_view suffix = kDeletedSuffix;
    if (path.size() > suffix.size() && zelk::EndsWith(path, suffix)) {
        // The suffix is the kernel's only when the file the process runs
        // has no name left; a file really named "... (deleted)" keeps it.
        struct stat executable;
        if (stat(proc_path, &executable) == 0 && executable.st_nlink == 0) {
            path.resize(path.size() - suffix.size());
        }
    }
    return path;
}

std::string GetQuorvaneApplicationId(int pid) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/%d/cgroup", pid);
    return zelk::ApplicationIdFromCgroupFile(proc_path);
}
