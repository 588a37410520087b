// A file descriptor that closes itself: every way out of a function that
// opened one lets it go, without a close() on each.
#pragma once

#include <unistd.h>

namespace orvyne::posix {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace orvyne::posix
