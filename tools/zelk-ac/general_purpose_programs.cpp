// SPDX-License-Identifier: LGPL-2.1-or-later
#include "general_purpose_programs.h"

#include <string_view>

#include "common/string_util.h"
#include "output.h"

namespace zelk::tool {
namespace {

// One entry of the list: a file name without any version suffix, and the phrase that
// GeneralPurposeWarning puts after "is".
struct Program {
    std::string_view name;
    std::string_view kind;
};

// The list is searched in order and the first match wins. A longer name such as nodejs or
// flatpak-spawn still reaches its own entry, because the shorter name before it fails on the
// non-digit suffix ("js", "-spawn").
constexpr Program kPrograms[] = {
    {"sh", "a shell"},
    {"bash", "a shell"},
    {"dash", "a shell"},
    {"zsh", "a shell"},
    {"ksh", "a shell"},
    {"mksh", "a shell"},
    {"csh", "a shell"},
    {"tcsh", "a shell"},
    {"fish", "a shell"},
    {"python", "a language interpreter"},
    {"python2", "a language interpreter"},
    {"python3", "a language interpreter"},
    {"pypy", "a language interpreter"},
    {"pypy3", "a language interpreter"},
    {"perl", "a language interpreter"},
    {"ruby", "a language interpreter"},
    {"node", "a language interpreter"},
    {"nodejs", "a language interpreter"},
    {"lua", "a language interpreter"},
    {"luajit", "a language interpreter"},
    {"php", "a language interpreter"},
    {"tclsh", "a language interpreter"},
    {"gjs", "a language interpreter"},
    {"env", "a program that runs other programs"},
    {"busybox", "a multi-call tool"},
    {"toybox", "a multi-call tool"},
    {"bwrap", "a sandbox launcher"},
    {"firejail", "a sandbox launcher"},
    {"flatpak", "a sandbox launcher"},
    {"flatpak-spawn", "a sandbox launcher"},
    {"systemd-run", "a sandbox launcher"},
    {"unshare", "a sandbox launcher"},
    {"nsenter", "a sandbox launcher"},
    {"dbus-send", "a D-Bus command-line client"},
    {"gdbus", "a D-Bus command-line client"},
    {"busctl", "a D-Bus command-line client"},
    {"qdbus", "a D-Bus command-line client"},
};

// name, or name followed by a version of digits and dots.
bool IsNamed(std::string_view file, std::string_view name) {
    // Example: file "python3.11" with name "python" leaves "3.11", which is all digits and dots,
    // so it matches. "shred" with "sh" leaves "red" and does not match. An exact name leaves ""
    // and matches.
    if (!StartsWith(file, name)) return false;
    const std::string_view version = file.substr(name.size());
    return version.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::string GeneralPurposeKind(const std::string& exe) {
    // Only the part after the last slash counts, so "/usr/bin/bash" and "bash" give the same kind.
    // A path that ends in a slash leaves an empty name, which matches nothing.
    const size_t slash = exe.rfind('/');
    const std::string_view file =
        std::string_view(exe).substr(slash == std::string::npos ? 0 : slash + 1);
    for (const Program& program : kPrograms) {
        if (IsNamed(file, program.name)) return std::string(program.kind);
    }
    return "";
}

// kind goes in right after "is", so it takes the phrases of kPrograms, which begin with an article
// ("a shell"). exe is quoted.
std::string GeneralPurposeWarning(const std::string& exe, const std::string& kind) {
    return Quoted(exe) + " is " + kind +
           ": a subject naming it covers every script and command it runs, for any user who "
           "runs one; grant the program that made the calls instead (its own executable, or "
           "an application id), or review this grant before applying it";
}

}  // namespace zelk::tool
