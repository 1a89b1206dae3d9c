// SPDX-License-Identifier: LGPL-2.1-or-later
// The three level roots a configuration tree is read from. By default the
// fixed roots under /usr/share, /etc and /var/lib; the admin tool and tests
// can point them at any directory instead.
#ifndef ZELK_CONFIG_CONFIG_ROOTS_H
#define ZELK_CONFIG_CONFIG_ROOTS_H

#include <string>

namespace zelk {

// Levels, numbered as ParseConfigLevel numbers them; a higher level takes
// precedence in the merge.
enum class ConfigLevel { kUsrShare = 1, kEtc = 2, kVarLib = 3 };

// Every level, lowest precedence first: the order a tree is loaded in.
constexpr ConfigLevel kConfigLevels[] = {ConfigLevel::kUsrShare, ConfigLevel::kEtc,
                                         ConfigLevel::kVarLib};

struct ConfigRoots {
    // Each root ends in "/".
    std::string usr_share;
    std::string etc;
    std::string var_lib;

    // kUsrShareFolder, kEtcFolder, kVarLibFolder.
    ConfigRoots();

    // The same three roots below dir: dir + "/usr/share/qel/zelk/", ...
    static ConfigRoots UnderDirectory(const std::string& dir);

    const std::string& Root(ConfigLevel level) const;

    // The type folders of a level, no trailing "/" (kEtcModeFolder, ...).
    std::string ModeFolder(ConfigLevel level) const;
    std::string EntityFolder(ConfigLevel level) const;
    std::string PolicyFolder(ConfigLevel level) const;

    // The level whose root the path starts with; 0 when none.
    int LevelOf(const std::string& path) const;

    // Whether the merge takes the file at path as a base (IsBasePath with
    // the /usr/share root).
    bool IsBase(const std::string& path) const;
};

// Whether path is a base file of a tree whose /usr/share root is base_root:
// the merge takes a base record whole, and every other file overrides it.
bool IsBasePath(const std::string& path, const std::string& base_root);

}  // namespace zelk

#endif  // ZELK_CONFIG_CONFIG_ROOTS_H
