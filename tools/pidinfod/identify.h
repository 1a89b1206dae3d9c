// SPDX-License-Identifier: LGPL-2.1-or-later
// Who a process is, read so that the answer can be trusted: the process is
// held by a pidfd throughout, it must still hold the named socket, its
// executable path must name the very file it runs as the host sees it, and
// it must have run that same file from before the first read to after the
// last one.
#ifndef ZELK_PIDINFOD_IDENTIFY_H
#define ZELK_PIDINFOD_IDENTIFY_H

#include <string>

#include "common/identity_protocol.h"
#include "request.h"

namespace zelk::pidinfod {

struct Identity {
    identity::IdentityStatus status = identity::IdentityStatus::kNoProcess;
    std::string exe_path;  // set for kIdentified only
    std::string app_id;    // set for kIdentified and kOtherNamespace
};

// Reads, in this order: the file the process runs (device and inode); whether
// the asker may ask (root and broker users about any process, others about
// processes whose real, effective and saved uids are all theirs); whether it
// holds the socket (when the request names one, among at most
// kMaxDescriptorsScanned descriptors); its executable path and application
// id; whether the path names the running file in the host's view; whether
// it is traced; and last, that it still runs the file first noted and is
// alive. A pid that is not positive is answered kNoProcess without reading
// /proc. Denials and traced processes are logged (the daemon's log is rate
// limited).
Identity Identify(const Request& request, const Asker& asker);

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_IDENTIFY_H
