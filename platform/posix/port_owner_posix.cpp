#include "platform/posix/port_owner_posix.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

namespace orvyne::posix {

namespace {

// The socket state column's value for a listening socket.
constexpr std::string_view kListen = "0A";

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// /proc files report a size of 0, so they are read until their end.
std::optional<std::string> slurp(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return std::nullopt;
    std::string text;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<unsigned long> pid_with_socket(unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = opendir("/proc");
    if (!proc) return std::nullopt;
    std::optional<unsigned long> found;
    while (!found) {
        dirent* e = readdir(proc);
        if (!e) break;
        std::string_view name = e->d_name;
        if (!all_digits(name)) continue;
        const std::string fd_dir = "/proc/" + std::string(name) + "/fd";
        // Other users' descriptors cannot be listed: skipped.
        DIR* fds = opendir(fd_dir.c_str());
        if (!fds) continue;
        while (dirent* fd = readdir(fds)) {
            if (!all_digits(fd->d_name)) continue;
            char target[64];
            ssize_t n = readlink((fd_dir + "/" + fd->d_name).c_str(), target, sizeof target);
            if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) {
                unsigned long pid = 0;
                std::from_chars(name.data(), name.data() + name.size(), pid);
                found = pid;
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

}  // namespace

std::optional<unsigned long> listening_inode(std::string_view table, unsigned short port) {
    bool header = true;
    while (!table.empty()) {
        auto end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (header) {
            header = false;
            continue;
        }
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        auto f = fields_of(line);
        if (f.size() < 10 || f[3] != kListen) continue;
        auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        unsigned value = 0;
        auto hex = f[1].substr(colon + 1);
        auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        if (ec != std::errc() || p != hex.data() + hex.size() || value != port) continue;
        unsigned long inode = 0;
        auto [q, ec2] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode);
        if (ec2 == std::errc() && q == f[9].data() + f[9].size()) return inode;
    }
    return std::nullopt;
}

Result<std::optional<ProcessInfo>> listening_process(unsigned short port) {
    std::optional<unsigned long> inode;
    bool any_table = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = slurp(table);
        if (!text) continue;
        any_table = true;
        if ((inode = listening_inode(*text, port))) break;
    }
    if (!any_table) return fail(os_error_text(errno));
    if (!inode) return std::optional<ProcessInfo>();
    ProcessInfo info;
    info.pid = pid_with_socket(*inode);
    if (info.pid) {
        // The executable's file name; the kernel's command name (cut to 15
        // bytes) when the link cannot be read.
        const std::string proc = "/proc/" + std::to_string(*info.pid);
        char exe[4096];
        ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe);
        std::string_view exe_path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe_path.ends_with(kDeleted)) exe_path.remove_suffix(kDeleted.size());
        if (auto cut = exe_path.rfind('/'); cut != std::string_view::npos) {
            info.name = std::string(exe_path.substr(cut + 1));
        } else if (auto comm = slurp(proc + "/comm")) {
            while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
            info.name = *comm;
        }
    }
    return std::optional<ProcessInfo>(std::move(info));
}

}  // namespace orvyne::posix
