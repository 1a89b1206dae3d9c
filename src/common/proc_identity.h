// SPDX-License-Identifier: LGPL-2.1-or-later
// Who a local process is, read from /proc: the path of its executable and the
// id of the packaged application it belongs to. The process-information
// daemon answers the library's queries with these two readers; the library's
// checking path itself never reads /proc.
#ifndef ZELK_COMMON_PROC_IDENTITY_H
#define ZELK_COMMON_PROC_IDENTITY_H

#include <string>

// Target of /proc/<pid>/exe, at most 4095 bytes (a longer target is cut).
// Empty when the link cannot be read (no such process, a kernel thread, no
// permission); that failure is logged at LOG_ERR as
// "readlink error exePath = /proc/<pid>/exe!". A process whose executable
// file was removed or replaced since it started (a package upgrade renames
// the new file over the old one) reads as the path it was started from: the
// kernel's " (deleted)" suffix is dropped when the running file has no name
// left. A file that really is named "... (deleted)" keeps its name.
std::string GetPidExePath(int pid);

// Application id of the process's systemd unit, read from /proc/<pid>/cgroup:
// the id cut out of an "app-<launcher>-<id>@<n>.service" or
// "app-<launcher>-<id>-<n>.scope" unit under the user's app.slice, with the
// unit-name escapes ("\x2d" and the like) decoded. Empty when the process is
// in no application unit or its cgroup file cannot be read; nothing is
// logged.
std::string GetQuorvaneApplicationId(int pid);

#endif  // ZELK_COMMON_PROC_IDENTITY_H
