// SPDX-License-Identifier: LGPL-2.1-or-later
// Asks the process-information daemon about each process id given, through
// the library's own client, and prints per id the executable path and the
// application id, each on a line. Exit status 1 when a query could not be
// sent (no daemon, or one the library does not believe).
//
// With --own-connection instead, sends one connection request about itself
// and the socket it asks on, and prints the status, the executable path and
// the application id, each on a line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ac/pid_info_client.h"
#include "common/identity_protocol.h"
#include "common/owned_fd.h"
#include "zelk_ac_constants.h"

namespace {

int AskAboutOwnConnection() {
    zelk::OwnedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kPidInfoSocketPath, sizeof address.sun_path - 1);
    struct stat own;
    if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        fstat(fd.get(), &own) != 0) {
        return 1;
    }
    zelk::identity::SocketRequest request;
    request.pid = static_cast<int32_t>(getpid());
    request.socket_inode = own.st_ino;
    if (send(fd.get(), &request, sizeof request, MSG_NOSIGNAL) != sizeof request) return 1;
    std::string reply;
    char chunk[4096];
    while (std::count(reply.begin(), reply.end(), '\0') < 2) {
        ssize_t n = recv(fd.get(), chunk, sizeof chunk, 0);
        if (n <= 0) return 1;
        reply.append(chunk, static_cast<size_t>(n));
    }
    const size_t end = reply.find('\0', 1);
    std::printf("%d\n%s\n%s\n", static_cast<unsigned char>(reply[0]),
                reply.substr(1, end - 1).c_str(), reply.c_str() + end + 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--own-connection") == 0) return AskAboutOwnConnection();
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string exe, app_id;
        if (get_pid_info(std::atoi(argv[i]), exe, app_id) != 0) status = 1;
        std::printf("%s\n%s\n", exe.c_str(), app_id.c_str());
    }
    return status;
}
