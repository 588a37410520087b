#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "service/log/log_os.h"
#include "platform/posix/support_posix.h"
#include "platform/posix/unique_fd.h"

namespace orvyne::service::log_os {

using orvyne::posix::write_all;

namespace {

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void write_stderr(std::string_view bytes) { write_all(2, bytes); }

namespace {
bool create_folders(const std::string& path) {
    if (path.empty()) return false;
    if (is_dir(path)) return true;
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !create_folders(path.substr(0, slash))) return false;
    // The log holds what the user's AI clients asked: no one else's to read.
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    return errno == EEXIST && is_dir(path);
}
}  // namespace

bool create_parent_folders(const std::string& file_path) {
    auto cut = file_path.find_last_of('/');
    return cut == std::string::npos || cut == 0 || create_folders(file_path.substr(0, cut));
}

namespace {

using Fd = posix::UniqueFd;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// Each line is one write to a file opened for appending, so lines of
// instances that share the file never mix. Rotating is the rare case: under
// an exclusive lock, and only when the path still names the file this
// instance opened (another instance may have rotated it meanwhile; then the
// fresh file is opened again).
bool append_to_file(const std::string& path, std::string_view bytes, std::uint64_t rotate_at) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (!fd.ok()) return false;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return false;
        // A file left readable by others (an older version made it so) is
        // made private.
        if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd.get(), st.st_mode & 0700);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size == 0 || size + bytes.size() <= rotate_at) return write_all(fd.get(), bytes);
        int rc;
        do {
            rc = ::flock(fd.get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat now, named;
        if (::fstat(fd.get(), &now) != 0) return false;
        if (::stat(path.c_str(), &named) == 0 && same_file(now, named) &&
            static_cast<std::uint64_t>(now.st_size) + bytes.size() > rotate_at) {
            if (::rename(path.c_str(), (path + ".1").c_str()) != 0) return write_all(fd.get(), bytes);
        }
        // Closing releases the lock; the next round opens the new file.
    }
    return false;
}

}  // namespace orvyne::service::log_os
