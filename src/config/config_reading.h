// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading one configuration file with the toolkit's results and log lines
// (ConfigFileHelper::LoadFromFile), for a file named within an open folder.
#ifndef ZELK_CONFIG_CONFIG_READING_H
#define ZELK_CONFIG_CONFIG_READING_H

#include <string>

namespace zelk {

// ConfigFileHelper::LoadFromFile for the entry name of the open folder
// dir_fd (AT_FDCWD: name is a path of its own); path names the file in the
// messages and in the short-path check. Same results and log lines.
template <typename T>
int LoadFromFileAt(int dir_fd, const std::string& name, const std::string& path, T& config);

}  // namespace zelk

#endif  // ZELK_CONFIG_CONFIG_READING_H
