// The library's one connection to the process-information daemon.
#ifndef ZELK_AC_PID_INFO_CLIENT_H
#define ZELK_AC_PID_INFO_CLIENT_H

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

struct peer_t {
    int fd;                   // connected socket; -1 while none is open
    struct sockaddr_un addr;  // the address it was connected to
};

// Process-wide connection, exported; starts closed.
extern peer_t server;

#endif  // ZELK_AC_PID_INFO_CLIENT_H
