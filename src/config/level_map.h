// SPDX-License-Identifier: LGPL-2.1-or-later
// The maps configuration records are gathered in.
#ifndef ZELK_CONFIG_LEVEL_MAP_H
#define ZELK_CONFIG_LEVEL_MAP_H

#include <map>
#include <string>

namespace zelk {

// Record key -> path of the file it was read from -> record, for every
// level at once; both maps ordered by byte-wise string comparison.
template <class T>
using LevelMap = std::map<std::string, std::map<std::string, T>>;

// Record key -> the effective record after merging the levels.
template <class T>
using MergedMap = std::map<std::string, T>;

}  // namespace zelk

#endif  // ZELK_CONFIG_LEVEL_MAP_H
