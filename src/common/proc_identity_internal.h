// SPDX-License-Identifier: LGPL-2.1-or-later
// Pieces of the /proc readers that tests and fuzzers feed directly. Not part
// of the library's exported interface.
#ifndef ZELK_COMMON_PROC_IDENTITY_INTERNAL_H
#define ZELK_COMMON_PROC_IDENTITY_INTERNAL_H

#include <cstdio>
#include <string>

#include "common/visibility.h"

// Reads a cgroup file (the format of /proc/<pid>/cgroup) from its current
// position to the end and returns the raw application id of the process's
// systemd unit: still escaped, empty when there is none. The unified
// ("0::") line decides; without one, the last "name=systemd" line does.
// Lines are read in pieces of at most 4095 bytes. Leaves the file open.
ZELK_INTERNAL std::string parseCGroupsPath(FILE* file);

namespace zelk {

// Decodes the "\xHH" escapes of a systemd unit name: each backslash and 'x'
// followed by at least two more characters becomes the byte that strtol reads
// from those two in base 16; anything else is copied. Stops at the first NUL.
ZELK_INTERNAL std::string DecodeUnitNameEscapes(const std::string& raw);

// The application id from the cgroup file at path: parseCGroupsPath, then
// DecodeUnitNameEscapes. Empty when the file cannot be opened.
ZELK_INTERNAL std::string ApplicationIdFromCgroupFile(const char* path);

}  // namespace zelk

#endif  // ZELK_COMMON_PROC_IDENTITY_INTERNAL_H
