/*
 * Shared POSIX helpers: error texts built from errno codes, a loop that completes writes,
 * splitting paths at the last '/', a writability check and whole-file reads.
 */
#include "platform/posix/support_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/unique_fd.h"

namespace orvyne {

std::string os_error_text(int code) {
    // For example, code 2 gives the strerror text followed by " (os error 2)".
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

namespace posix {

Failure errno_failure(int code) { return fail(os_error_text(code)); }

// errno is read at this call, so the call must come right after the failing one, before anything
// else can change errno.
Failure errno_failure() { return errno_failure(errno); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // An interrupted write sent nothing, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // A short write drops only what was taken, and the loop sends the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string dir_of(const std::string& path) {
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return ".";
    // For "/etc" the last '/' is at 0, so the folder is "/" and not an empty string; for "a/b/c"
    // it is "a/b".
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

std::string base_of(const std::string& path) {
    auto pos = path.find_last_of('/');
    // A path that ends in '/' yields an empty name.
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool writable_by_owner(const struct stat& st, const std::string& path) {
    // Both checks must pass: the mode's owner-write bit and access() for this process, so a
    // process that access() allows still sees a file without the owner bit as not writable.
    return (st.st_mode & S_IWUSR) != 0 && access(path.c_str(), W_OK) == 0;
}

std::optional<std::string> read_whole(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error ends the loop; a failure partway returns what was read so
        // far, not nullopt.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace posix

}  // namespace orvyne
