// SPDX-License-Identifier: LGPL-2.1-or-later
#include "identity_reply.h"

#include "common/identity_protocol.h"
#include "identify.h"

namespace zelk::pidinfod {

// Builds the reply from Identify's result within kMaxReply, less the status byte of a connection
// request. The application id is emptied first if it holds a NUL or cannot fit with two
// terminators. The path is then emptied if path, id and both NULs exceed the limit, so the id is
// kept over the path.
std::string IdentityReply(const Request& request, const Asker& asker) {
    Identity identity = Identify(request, asker);
    std::string& exe_path = identity.exe_path;
    std::string& app_id = identity.app_id;
    const size_t limit = identity::kMaxReply - (request.with_status ? 1 : 0);
    if (app_id.find('\0') != std::string::npos || app_id.size() + 2 > limit) app_id.clear();
    if (exe_path.size() + 1 + app_id.size() + 1 > limit) exe_path.clear();

    std::string reply;
    reply.reserve(1 + exe_path.size() + app_id.size() + 2);
    if (request.with_status) reply.push_back(static_cast<char>(identity.status));
    reply += exe_path;
    reply.push_back('\0');
    reply += app_id;
    reply.push_back('\0');
    return reply;
}

}  // namespace zelk::pidinfod
