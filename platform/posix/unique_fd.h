// File descriptors and folder streams that close themselves: every way out
// of a function that opened one lets it go, without a close() on each.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace orvyne::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

    // Hands the descriptor to a new owner; this one holds none after.
    int release() { return std::exchange(fd_, -1); }

    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

    // Closes now, for a caller that must know whether that worked: the last
    // write's failure may show only here. False with errno set; the
    // descriptor is gone either way.
    bool close() {
        const int fd = release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// An open folder stream (opendir); null when the folder could not be opened.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

inline UniqueDir open_dir(const char* path) { return UniqueDir(::opendir(path)); }

}  // namespace orvyne::posix
