// SPDX-License-Identifier: LGPL-2.1-or-later
#include "server.h"

#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/log.h"

namespace zelk::pidinfod {
namespace {

// Descriptors kept free for the listener, epoll, signals, the log and the
// /proc files read while answering.
constexpr rlim_t kReservedFds = 32;
constexpr int kAcceptsPerWake = 64;
constexpr int kEventsPerWait = 512;
// epoll ids of the two descriptors that are not clients.
constexpr uint64_t kSignalsId = 0;
constexpr uint64_t kListenerId = 1;
constexpr uint64_t kFirstClientId = 2;

uid_t PeerUid(int fd) {
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return static_cast<uid_t>(-1);
    return credentials.uid;
}

// Raises the soft descriptor limit to the hard one and returns how many
// clients fit under it.
size_t ConnectionCapacity() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kReservedFds;
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? 1 << 20 : limit.rlim_cur;
    return usable > kReservedFds * 2 ? static_cast<size_t>(usable - kReservedFds) : 1;
}

int64_t NowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

sigset_t StopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    return stop;
}

}  // namespace

Server::Server(Listener& listener, ReplyFunction reply, std::set<uid_t> broker_uids)
    : listener_(listener),
      reply_(reply),
      broker_uids_(std::move(broker_uids)),
      next_id_(kFirstClientId) {}

bool BlockStopSignals(std::string& ret_error) {
    sigset_t stop = StopSignals();
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) {
        ret_error = std::string("cannot block signals: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool Server::Init(std::string& ret_error) {
    if (!BlockStopSignals(ret_error)) return false;
    sigset_t stop = StopSignals();
    // A client that vanishes mid-reply must not end the daemon.
    signal(SIGPIPE, SIG_IGN);
    signals_.reset(signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!signals_.valid() || !epoll_.valid() || !Watch(signals_.get(), EPOLLIN, kSignalsId) ||
        !Watch(listener_.fd.get(), EPOLLIN, kListenerId)) {
        ret_error = std::string("cannot set up the event loop: ") + std::strerror(errno);
        return false;
    }
    max_connections_ = ConnectionCapacity();
    next_path_check_ms_ = NowMs() + kPathCheckMs;
    return true;
}

bool Server::Watch(int fd, uint32_t events, uint64_t id) {
    struct epoll_event event = {};
    event.events = events;
    event.data.u64 = id;
    return epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

int Server::MillisecondsToPathCheck() const {
    if (listener_.path.empty()) return -1;
    return static_cast<int>(std::max<int64_t>(0, next_path_check_ms_ - NowMs()));
}

bool Server::Run(std::string& ret_error) {
    struct epoll_event events[kEventsPerWait];
    for (;;) {
        int timeout = HasAnswers() ? 0 : MillisecondsToPathCheck();
        int ready = epoll_wait(epoll_.get(), events, kEventsPerWait, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ret_error = std::string("epoll_wait: ") + std::strerror(errno);
            return false;
        }
        for (int i = 0; i < ready; ++i) {
            uint64_t id = events[i].data.u64;
            if (id == kSignalsId) {
                struct signalfd_siginfo info;
                if (read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
                    info.ssi_signo != SIGHUP) {
                    return true;
                }
            } else if (id == kListenerId) {
                AcceptClients();
            } else {
                HandleEvents(id, events[i].events);
            }
        }
        if (!listener_.path.empty() && NowMs() >= next_path_check_ms_) {
            CheckPath();
            next_path_check_ms_ = NowMs() + kPathCheckMs;
        }
        AnswerPrivileged();
        AnswerOthers(kOtherAnswersPerCheck);
    }
}

void Server::AcceptClients() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        int client = accept4(listener_.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0) {
            Admit(OwnedFd(client));
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: take no more until a client leaves, instead of
        // waking again and again for a connection that cannot be taken.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            PauseListener(true);
        }
        return;
    }
}

void Server::Admit(OwnedFd client) {
    const uid_t uid = PeerUid(client.get());
    auto user = users_.find(uid);
    if (user != users_.end() && user->second.activity.size() >= kConnectionsPerUser) {
        Evict(uid);
    } else if (clients_.size() >= max_connections_) {
        auto largest =
            std::max_element(users_.begin(), users_.end(), [](const auto& a, const auto& b) {
                return a.second.activity.size() < b.second.activity.size();
            });
        if (largest != users_.end()) Evict(largest->first);
    }
    if (clients_.size() >= max_connections_) return;  // closed: the client sees the end

    const uint64_t id = next_id_++;
    if (!Watch(client.get(), EPOLLIN, id)) return;
    User& owner = users_[uid];
    owner.activity.push_back(id);
    Client& entry = clients_[id];
    const Asker asker{uid, uid == 0 || broker_uids_.count(uid) > 0};
    entry.connection = std::make_unique<Connection>(std::move(client), asker);
    entry.interest = EPOLLIN;
    entry.activity = std::prev(owner.activity.end());
    entry.admitted_ms = NowMs();
    entry.active_ms = entry.admitted_ms;
}

void Server::Evict(uid_t uid) {
    auto user = users_.find(uid);
    if (user == users_.end() || user->second.activity.empty()) return;
    const std::list<uint64_t>& activity = user->second.activity;
    const int64_t now = NowMs();
    auto quiet_idle = std::find_if(activity.begin(), activity.end(), [&](uint64_t id) {
        const Client& client = clients_.at(id);
        return client.connection->Idle() && now - client.active_ms >= kQuietMs;
    });
    if (quiet_idle != activity.end()) return Retire(*quiet_idle);
    auto settled = std::find_if(activity.begin(), activity.end(), [&](uint64_t id) {
        return now - clients_.at(id).admitted_ms >= kQuietMs;
    });
    Retire(settled != activity.end() ? *settled : activity.front());
}

// Closes a connection without losing a request in flight: once the client's
// sending side is shut, what it sent before is read, and a request in it is
// answered before the close. Later sends fail at the client.
void Server::Retire(uint64_t id) {
    auto found = clients_.find(id);
    if (found == clients_.end()) return;
    Connection& connection = *found->second.connection;
    if (shutdown(connection.fd(), SHUT_RD) == 0 && !connection.WantsWrite()) {
        if (!connection.HasRequest()) connection.Read();
        connection.AnswerOne(reply_);
    }
    Drop(id);
}

void Server::HandleEvents(uint64_t id, uint32_t events) {
    auto found = clients_.find(id);
    if (found == clients_.end()) return;
    Client& client = found->second;
    Connection& connection = *client.connection;
    // Both directions closed: no reply can reach the client any more.
    if (events & (EPOLLERR | EPOLLHUP)) {
        Drop(id);
        return;
    }
    if ((events & EPOLLOUT) && !connection.Flush()) {
        Drop(id);
        return;
    }
    if ((events & EPOLLIN) && !connection.WantsWrite()) {
        if (!connection.Read()) {
            Drop(id);
            return;
        }
        // Activity is a request arriving: an idle client that queries again
        // moves to the back of its user's line.
        User& user = users_[connection.uid()];
        user.activity.splice(user.activity.end(), user.activity, client.activity);
        client.active_ms = NowMs();
    }
    Settle(id);
}

// Brings a connection's place in the queues and its epoll events in line
// with its state, or drops it when it is done.
void Server::Settle(uint64_t id) {
    auto found = clients_.find(id);
    if (found == clients_.end()) return;
    Client& client = found->second;
    const Connection& connection = *client.connection;
    if (connection.Finished()) {
        Drop(id);
        return;
    }
    if (!client.queued && connection.HasRequest() && !connection.WantsWrite() &&
        connection.privileged()) {
        privileged_queue_.push_back(id);
        client.queued = true;
    } else if (!client.queued && connection.HasRequest() && !connection.WantsWrite()) {
        const uid_t uid = connection.uid();
        User& user = users_[uid];
        user.queue.push_back(id);
        client.queued = true;
        if (!user.queued) {
            user_queue_.push_back(uid);
            user.queued = true;
        }
    }
    // Read again only when there is room, and, once reading stopped for a
    // full buffer, only when everything read is answered: a pipelining client
    // then costs one read per kReadAhead requests.
    uint32_t wanted = 0;
    if (connection.WantsWrite()) {
        wanted = EPOLLOUT;
    } else if (!connection.ClientDone() && connection.HasRoom() &&
               (!connection.HasRequest() || (client.interest & EPOLLIN))) {
        wanted = EPOLLIN;
    }
    if (wanted == client.interest) return;
    struct epoll_event event = {};
    event.events = wanted;
    event.data.u64 = id;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd(), &event) != 0) {
        Drop(id);
        return;
    }
    client.interest = wanted;
}

bool Server::HasAnswers() const {
    return !privileged_queue_.empty() || in_user_turn_ || !user_queue_.empty();
}

// Answers every buffered request of the privileged connections, one per
// connection in turn: a connection answered goes to the back of the queue
// while it has more (Settle). Nothing is read meanwhile, so this ends.
void Server::AnswerPrivileged() {
    while (!privileged_queue_.empty()) {
        const uint64_t id = privileged_queue_.front();
        privileged_queue_.pop_front();
        auto found = clients_.find(id);
        if (found == clients_.end()) continue;
        found->second.queued = false;
        if (!found->second.connection->AnswerOne(reply_)) {
            Drop(id);
            continue;
        }
        Settle(id);
    }
}

// Gives other clients up to budget answers, going on with the turns where
// the last call left them.
void Server::AnswerOthers(size_t budget) {
    while (budget > 0) {
        if (!in_user_turn_) {
            if (user_queue_.empty()) return;
            turn_uid_ = user_queue_.front();
            user_queue_.pop_front();
            auto user = users_.find(turn_uid_);
            if (user == users_.end()) continue;
            user->second.queued = false;
            // At most one answer per connection queued when the turn starts.
            turn_answers_left_ = std::min(user->second.queue.size(), kAnswersPerUserTurn);
            in_user_turn_ = true;
        }
        auto user = users_.find(turn_uid_);
        if (user == users_.end()) {
            in_user_turn_ = false;
            continue;
        }
        if (turn_answers_left_ == 0 || user->second.queue.empty()) {
            EndUserTurn();
            continue;
        }
        const uint64_t id = user->second.queue.front();
        user->second.queue.pop_front();
        --turn_answers_left_;
        auto found = clients_.find(id);
        if (found == clients_.end()) continue;
        found->second.queued = false;
        --budget;
        if (!found->second.connection->AnswerOne(reply_)) {
            Drop(id);
            continue;
        }
        Settle(id);
    }
}

// Ends the running user's turn; a user with answers left queues again.
void Server::EndUserTurn() {
    in_user_turn_ = false;
    auto user = users_.find(turn_uid_);
    if (user != users_.end() && !user->second.queue.empty() && !user->second.queued) {
        user_queue_.push_back(turn_uid_);
        user->second.queued = true;
    }
}

void Server::Drop(uint64_t id) {
    auto found = clients_.find(id);
    if (found == clients_.end()) return;
    const Connection& connection = *found->second.connection;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection.fd(), nullptr);
    const uid_t uid = connection.uid();
    auto user = users_.find(uid);
    if (user != users_.end()) {
        user->second.activity.erase(found->second.activity);
        if (found->second.queued) {
            auto& queue = connection.privileged() ? privileged_queue_ : user->second.queue;
            auto queued = std::find(queue.begin(), queue.end(), id);
            if (queued != queue.end()) queue.erase(queued);
        }
        // A user left in the queue of users is skipped there once gone.
        if (user->second.activity.empty()) users_.erase(user);
    }
    clients_.erase(found);
    if (listener_paused_) PauseListener(false);
}

void Server::PauseListener(bool paused) {
    if (paused == listener_paused_) return;
    struct epoll_event event = {};
    event.events = paused ? 0u : static_cast<uint32_t>(EPOLLIN);
    event.data.u64 = kListenerId;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.fd.get(), &event) == 0) {
        listener_paused_ = paused;
    }
}

void Server::CheckPath() {
    switch (CheckListenerPath(listener_)) {
        case PathState::kIntact:
            return;
        case PathState::kOtherRootSocket:
            // Another daemon running as root took the path; clients believe it
            // as they believe this one, so the two do not fight over it.
            return;
        case PathState::kLost:
            break;
    }
    Listener fresh;
    std::string error;
    if (!BindListener(listener_.path, fresh, error)) {
        zelk::LogMessage(LOG_ERR, "cannot put the socket back: %s", error.c_str());
        return;
    }
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.fd.get(), nullptr);
    if (!Watch(fresh.fd.get(), listener_paused_ ? 0u : static_cast<uint32_t>(EPOLLIN),
               kListenerId)) {
        Watch(listener_.fd.get(), listener_paused_ ? 0u : static_cast<uint32_t>(EPOLLIN),
              kListenerId);
        RemoveListenerPath(fresh);
        return;
    }
    listener_ = std::move(fresh);
    zelk::LogMessage(LOG_WARNING, "%s was removed or replaced; put the socket back",
                     listener_.path.c_str());
}

}  // namespace zelk::pidinfod
