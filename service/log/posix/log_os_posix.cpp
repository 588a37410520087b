#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "service/log/log_os.h"

namespace orvyne::service::log_os {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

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
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    return errno == EEXIST && is_dir(path);
}
}  // namespace

bool create_parent_folders(const std::string& file_path) {
    auto cut = file_path.find_last_of('/');
    return cut == std::string::npos || cut == 0 || create_folders(file_path.substr(0, cut));
}

bool append_to_file(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes);
    ::close(fd);
    return ok;
}

}  // namespace orvyne::service::log_os
