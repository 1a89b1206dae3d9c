// SPDX-License-Identifier: LGPL-2.1-or-later
// Sole owner of one file descriptor: closes it when the owner goes away, on
// every path out of the scope that opened it.
#ifndef ZELK_COMMON_OWNED_FD_H
#define ZELK_COMMON_OWNED_FD_H

#include <unistd.h>

#include <utility>

namespace zelk {

class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }

    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Gives up ownership without closing; the owner is empty afterwards.
    int release() { return std::exchange(fd_, -1); }

    // Closes the held descriptor (if any) and takes fd instead.
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

private:
    int fd_ = -1;
};

}  // namespace zelk

#endif  // ZELK_COMMON_OWNED_FD_H
