// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon's event loop: one thread, epoll over the listening socket, a
// signal descriptor and every client connection.
//
// Brokers first. Connections of root and of the broker users are served
// ahead of every other client, so that load from other users cannot widen
// the time between a bus accepting a connection and its identity read. In
// each pass of the loop (one epoll_wait, then the reads and accepts it
// reports), every request buffered on those connections is answered, one
// per connection in turn until none is left; then other clients get at most
// kOtherAnswersPerCheck answers before the loop looks for new requests
// again. So a broker's request that has arrived waits for at most
// kOtherAnswersPerCheck answers to others, besides the answer each
// connection closed to make room for a new one gets (see Connections), and
// for the brokers' own earlier requests.
//
// Fairness among the others. Their work goes in turns, handed out
// kOtherAnswersPerCheck answers at a time. In a turn each connection with a
// request read gets at most one answer, and the connections of one user get
// at most kAnswersPerUserTurn answers, taken round-robin; users take their
// turns round-robin too. Each connection reads at most
// Connection::kReadAheadBytes of requests ahead, and only once its earlier
// ones are answered. So a client's request waits for at most one answer per
// other connection of its own user and kAnswersPerUserTurn per other busy
// user, however many requests the others pipeline, and for the brokers'.
//
// Connections. A user (uid) may hold kConnectionsPerUser connections, and
// all together no more than the descriptor limit allows. A connection beyond
// either bound is still taken, and one of the user over its share (beyond
// the total: of the user holding the most) is closed instead: the least
// recently active of those idle (nothing unanswered) and quiet for kQuietMs,
// else the least recently active of those older than kQuietMs, else the
// least recently active. No client can thus lock another out, not even one of
// its own user. Closing is graceful: the daemon first stops the client's
// sending side and answers a request that got in before, so a client sees
// either its answer or a failed send, after which it reconnects; a
// connection just made is not closed before it could send its request.
#ifndef ZELK_PIDINFOD_SERVER_H
#define ZELK_PIDINFOD_SERVER_H

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "common/owned_fd.h"
#include "connection.h"
#include "listener.h"
#include "request.h"

namespace zelk::pidinfod {

// Blocks SIGTERM, SIGINT and SIGHUP, which the server reads from a signalfd.
// Called before the socket is placed, so that a stop asked for as soon as
// clients can connect ends the daemon through its own exit path (which
// removes the socket) rather than killing it. Returns false with a message.
bool BlockStopSignals(std::string& ret_error);

class Server {
public:
    // Only the bus brokers and the admin tool connect, one connection each;
    // a user's share bounds how many others a client of that user can wait
    // behind.
    static constexpr size_t kConnectionsPerUser = 64;
    static constexpr size_t kAnswersPerUserTurn = 8;
    static constexpr size_t kOtherAnswersPerCheck = 4;
    static constexpr int64_t kQuietMs = 100;
    // How often the socket path is checked while the daemon serves.
    static constexpr int kPathCheckMs = 1000;

    // Serves listener; when the listener has a path, puts a new socket there
    // whenever its own is removed or replaced (and swaps listener's content).
    // Clients of root and of broker_uids are privileged (Asker).
    Server(Listener& listener, ReplyFunction reply, std::set<uid_t> broker_uids);

    // Blocks the stop signals (BlockStopSignals) and sets up epoll. Returns
    // false with a message in ret_error.
    bool Init(std::string& ret_error);

    // Serves clients until SIGTERM or SIGINT arrives (true) or epoll fails
    // (false, with a message in ret_error).
    bool Run(std::string& ret_error);

private:
    struct Client {
        std::unique_ptr<Connection> connection;
        uint32_t interest = 0;  // the events epoll watches for it
        bool queued = false;    // in its user's queue of answers, or the brokers' queue
        std::list<uint64_t>::iterator activity;
        int64_t admitted_ms = 0;
        int64_t active_ms = 0;  // when a request last came in, or admitted_ms
    };
    struct User {
        std::list<uint64_t> activity;  // its connections, least recently active first
        std::deque<uint64_t> queue;    // connections with a request to answer, in turn order
        bool queued = false;           // in the queue of users
    };

    bool Watch(int fd, uint32_t events, uint64_t id);
    void AcceptClients();
    void Admit(OwnedFd client);
    void Evict(uid_t uid);
    void Retire(uint64_t id);
    void HandleEvents(uint64_t id, uint32_t events);
    void Settle(uint64_t id);
    bool HasAnswers() const;
    void AnswerPrivileged();
    void AnswerOthers(size_t budget);
    void EndUserTurn();
    void Drop(uint64_t id);
    void PauseListener(bool paused);
    void CheckPath();
    int MillisecondsToPathCheck() const;

    Listener& listener_;
    ReplyFunction reply_;
    std::set<uid_t> broker_uids_;
    OwnedFd epoll_;
    OwnedFd signals_;
    size_t max_connections_ = 0;
    bool listener_paused_ = false;
    uint64_t next_id_;
    int64_t next_path_check_ms_ = 0;
    std::unordered_map<uint64_t, Client> clients_;
    std::map<uid_t, User> users_;
    std::deque<uid_t> user_queue_;  // users with answers to give, in turn order
    // The user whose turn runs, and the answers left in it.
    bool in_user_turn_ = false;
    uid_t turn_uid_ = 0;
    size_t turn_answers_left_ = 0;
    // Privileged connections with a request to answer.
    std::deque<uint64_t> privileged_queue_;
};

}  // namespace zelk::pidinfod

#endif  // ZELK_PIDINFOD_SERVER_H
