// SPDX-License-Identifier: LGPL-2.1-or-later
// The reason text handed to the broker with a denial, in one of two forms:
//   "caller exe=%s, quorvaneApplicationId = %s, request_perm=%s, caller_perm=%s"
//     when the caller's application id is known (not empty);
//   "caller exe=%s, request_perm=%s, caller_perm=%s" otherwise;
// with the executable path, the application id and the names of the
// requested and granted permissions ("deny", "read", "readwrite",
// "undefined"). The executable path and the application id are written
// through Printable (common/string_util.h): control bytes (below 0x20, and
// 0x7f), double quotes and backslashes become "\xhh" with two lower-case
// hex digits, so that a program or unit named with a newline, an escape
// sequence or a double quote can neither forge or colour a line of the
// host's log nor close a quoted field the host puts the text in, and a
// backslash always starts an escape; every other byte is written as it is.
#ifndef ZELK_AC_DENIAL_REASON_H
#define ZELK_AC_DENIAL_REASON_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// The buffer size a reason text is written into: the lengths of exe and
// app_id once escaped (three bytes more per escaped byte) plus 88 bytes,
// room for the longer form with the longest names and the terminating NUL.
size_t DenialReasonSize(const std::string& exe, const std::string& app_id);

// The reason text in a malloc'd buffer of DenialReasonSize bytes, for the
// caller to free; null when the buffer cannot be allocated.
char* NewDenialReason(const std::string& exe, const std::string& app_id, int requested,
                      int granted);

// The same text as a string.
std::string DenialReason(const std::string& exe, const std::string& app_id, int requested,
                         int granted);

}  // namespace zelk

#endif  // ZELK_AC_DENIAL_REASON_H
