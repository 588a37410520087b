// Which process holds a socket: the one among whose open descriptors
// (/proc/<pid>/fd) the socket's inode is, and its executable's name.
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "platform/posix/posix_platform.h"
#include "platform/posix/support_posix.h"
#include "platform/posix/unique_fd.h"
#include "platform/tcp_table.h"

namespace orvyne {

namespace {

// True only for a non-empty run of ASCII digits, the form of /proc process IDs and descriptor
// numbers, so the empty name never passes.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether any numbered descriptor link under fd_dir reads exactly as wanted, such as
// "socket:[123]" against that same text.
bool holds_socket(const std::string& fd_dir, const std::string& wanted) {
    // Other users' descriptors cannot be listed: skipped.
    posix::UniqueDir fds = posix::open_dir(fd_dir.c_str());
    if (!fds) return false;
    while (dirent* fd = readdir(fds.get())) {
        if (!all_digits(fd->d_name)) continue;
        // readlink does not terminate and cuts at 64 bytes; a longer target then has length 64 and
        // cannot equal the short socket text.
        char target[64];
        const ssize_t n = readlink((fd_dir + "/" + fd->d_name).c_str(), target, sizeof target);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) return true;
    }
    return false;
}

}  // namespace

std::optional<unsigned long> holder_process(const TcpTableRow& row) {
    // Inode 0 gives no socket to look for, so no process is searched.
    if (row.inode == 0) return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(row.inode) + "]";
    posix::UniqueDir proc = posix::open_dir("/proc");
    if (!proc) return std::nullopt;
    // The first visible process holding the socket is reported; any later one holding the same
    // socket is not.
    while (dirent* e = readdir(proc.get())) {
        const std::string_view name = e->d_name;
        if (!all_digits(name) || !holds_socket("/proc/" + std::string(name) + "/fd", wanted)) continue;
        unsigned long pid = 0;
        // The name passed all_digits; a value too large for unsigned long leaves pid at 0.
        std::from_chars(name.data(), name.data() + name.size(), pid);
        return pid;
    }
    return std::nullopt;
}

std::string process_name(unsigned long pid) {
    // The executable's file name; the kernel's command name (cut to 15
    // bytes) when the link cannot be read.
    const std::string proc = "/proc/" + std::to_string(pid);
    char exe[4096];
    const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe);
    // A failed readlink gives n = -1 and so an empty view, which falls through to the comm file.
    std::string_view exe_path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux marks the link of an executable removed after it started with this suffix; stripped so
    // only the file name remains.
    if (exe_path.ends_with(kDeleted)) exe_path.remove_suffix(kDeleted.size());
    if (auto cut = exe_path.rfind('/'); cut != std::string_view::npos) return std::string(exe_path.substr(cut + 1));
    auto comm = posix::read_whole(proc + "/comm");
    if (!comm) return {};
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
    return *comm;
}

Result<std::optional<ProcessInfo>> posix::PosixPlatform::listening_process(unsigned short port) {
    return tcp_listener_process(port);
}

}  // namespace orvyne
