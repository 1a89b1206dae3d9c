// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's reply to one request, in the form of the request's kind.
#ifndef ZELK_PIDINFOD_IDENTITY_REPLY_H
#define ZELK_PIDINFOD_IDENTITY_REPLY_H

#include <string>

#include "request.h"

namespace zelk::pidinfod {

// The reply to request from asker, with the identity Identify reads: for a
// connection request the status byte, then the executable path, NUL, the
// application id, NUL; for a process request the two strings alone (the
// status is then lost: an answer that is not kIdentified has an empty
// executable path, and only kOtherNamespace keeps the application id).
// Never longer than identity::kMaxReply. A part that cannot be sent
// faithfully is sent empty, never shortened: a path that would not fit, or
// an id holding a NUL byte (it would end the string early).
std::string IdentityReply(const Request& request, const Asker& asker);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_IDENTITY_REPLY_H
