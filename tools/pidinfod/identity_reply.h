// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's answer for one process id, built with the library's /proc
// readers.
#ifndef ZELK_PIDINFOD_IDENTITY_REPLY_H
#define ZELK_PIDINFOD_IDENTITY_REPLY_H

#include <string>

namespace zelk::pidinfod {

// The reply for pid: executable path, NUL, application id, NUL; never longer
// than the library reads (8192 bytes). Both parts come from one process: it
// is held (by a pidfd) before /proc is read and must still be alive after, so
// a pid that was reused meanwhile gets two empty strings. So does a pid that
// names no process (zero, negative, not running, or a thread), without
// touching /proc, so bogus requests leave no trace in the system log; and a
// process that another process traces (ptrace), which is logged. A part that
// cannot be sent faithfully is sent empty, never shortened: a path that would
// not fit, or an id holding a NUL byte (it would end the string early).
std::string IdentityReply(int pid);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_IDENTITY_REPLY_H
