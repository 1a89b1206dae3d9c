// The daemon's answer for one process id, built with the library's /proc
// readers.
#ifndef ZELK_PIDINFOD_IDENTITY_REPLY_H
#define ZELK_PIDINFOD_IDENTITY_REPLY_H

#include <string>

namespace zelk::pidinfod {

// The reply for pid: executable path, NUL, application id, NUL; never longer
// than the library reads (8192 bytes). A pid that names no process (zero,
// negative, or not running) gets two empty strings without touching /proc,
// so bogus requests leave no trace in the system log. A part that cannot be
// sent faithfully is sent empty, never shortened: a path that would not fit,
// or an id holding a NUL byte (it would end the string early).
std::string IdentityReply(int pid);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_IDENTITY_REPLY_H
