// The daemon's event loop: one thread, epoll over the listening socket, a
// signal descriptor and every client connection.
#ifndef ZELK_PIDINFOD_SERVER_H
#define ZELK_PIDINFOD_SERVER_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "connection.h"
#include "listener.h"
#include "common/owned_fd.h"

namespace zelk::pidinfod {

class Server {
public:
    // Connections one user may hold at once, so that one local user cannot
    // take every descriptor the daemon has and lock the bus broker out.
    static constexpr size_t kMaxConnectionsPerUser = 256;

    Server(Listener& listener, ReplyFunction reply);

    // Blocks SIGTERM, SIGINT and SIGHUP and sets up epoll. Returns false with
    // a message in ret_error.
    bool Init(std::string& ret_error);

    // Serves clients until SIGTERM or SIGINT arrives (true) or epoll fails
    // (false, with a message in ret_error).
    bool Run(std::string& ret_error);

private:
    bool Watch(int fd, uint32_t events);
    void AcceptClients();
    void Admit(OwnedFd client);
    void Serve(int fd);
    void Drop(int fd);
    void PauseListener(bool paused);

    Listener& listener_;
    ReplyFunction reply_;
    OwnedFd epoll_;
    OwnedFd signals_;
    size_t max_connections_ = 0;
    bool listener_paused_ = false;
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::map<uid_t, size_t> per_user_;
};

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_SERVER_H
