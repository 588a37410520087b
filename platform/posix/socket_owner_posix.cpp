// Socket owners on Linux: the uid the kernel keeps with each socket. Asked
// for the one socket through sock_diag netlink (an exact lookup, no table
// walk); where netlink is not available (a kernel without inet_diag, a
// sandbox that forbids it) the /proc/net/tcp tables are read instead.
// Other POSIX systems have neither and answer unknown.
#include "platform/proc_tcp_table.h"
#include "platform/socket_owner.h"
#include "platform/posix/unique_fd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace orvyne {

namespace {

#ifdef __linux__

// TCP states as the kernel numbers them (include/net/tcp_states.h).
constexpr int kTcpSynRecv = kTcpStateSynRecv;
constexpr int kTcpTimeWait = kTcpStateTimeWait;
constexpr int kTcpListen = kTcpStateListen;
constexpr int kTcpNewSynRecv = 12;

struct Found {
    unsigned uid = 0;
    int state = 0;
};

struct NetlinkAnswer {
    enum Kind { found, not_found, unavailable } kind = unavailable;
    Found socket;
};

using Fd = posix::UniqueFd;

NetlinkAnswer ask_netlink(const TcpSocketId& s) {
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return {};
    struct {
        nlmsghdr header;
        inet_diag_req_v2 req;
    } msg{};
    msg.header.nlmsg_len = sizeof msg;
    msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
    msg.req.sdiag_family = s.local.v6 ? AF_INET6 : AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_sport = htons(s.local.port);
    msg.req.id.idiag_dport = htons(s.remote.port);
    const std::size_t n = s.local.v6 ? 16 : 4;
    std::memcpy(msg.req.id.idiag_src, s.local.bytes.data(), n);
    std::memcpy(msg.req.id.idiag_dst, s.remote.bytes.data(), n);
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return {};
    // The kernel answers while handling the request, so the reply is queued
    // by now; never wait for one that will not come.
    alignas(nlmsghdr) char buf[8192];
    ssize_t got;
    do {
        got = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return {};
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    std::size_t left = static_cast<std::size_t>(got);
    for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            // ENOENT: no such socket, but also no TCP handler loaded; the
            // table tells which.
            return {};
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (!names_listener(s)) {
            // An exact lookup may fall through to a listener on the local
            // port; only the connection itself counts.
            if (d->id.idiag_sport != htons(s.local.port) || d->id.idiag_dport != htons(s.remote.port) ||
                std::memcmp(d->id.idiag_src, s.local.bytes.data(), n) != 0 ||
                std::memcmp(d->id.idiag_dst, s.remote.bytes.data(), n) != 0)
                return {NetlinkAnswer::not_found, {}};
        } else if (d->idiag_state != kTcpListen) {
            return {NetlinkAnswer::not_found, {}};
        }
        return {NetlinkAnswer::found, Found{d->idiag_uid, d->idiag_state}};
    }
    return {};
}

std::optional<Found> read_table(const char* file, const TcpSocketId& s) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto row = find_tcp_table_row(text.str(), s);
    if (!row) return std::nullopt;
    return Found{row->uid, row->state};
}

std::optional<Found> ask_tables(const TcpSocketId& s) {
    if (s.local.v6) return read_table("/proc/net/tcp6", s);
    if (auto f = read_table("/proc/net/tcp", s)) return f;
    // A dual-stack socket's IPv4 connection is listed with mapped addresses.
    TcpSocketId mapped{v4_mapped(s.local), names_listener(s) ? TcpAddress{true, {}, 0} : v4_mapped(s.remote)};
    return read_table("/proc/net/tcp6", mapped);
}

std::optional<Found> lookup(const TcpSocketId& s) {
    auto asked = ask_netlink(s);
    if (asked.kind == NetlinkAnswer::found) return asked.socket;
    return ask_tables(s);
}

#endif  // __linux__

}  // namespace

SocketOwnerAnswer tcp_socket_owner(const TcpSocketId& socket) {
#ifdef __linux__
    auto found = lookup(socket);
    if (found && (found->state == kTcpSynRecv || found->state == kTcpNewSynRecv)) {
        // Not yet a socket of its own (no owner recorded): it will be the
        // listener's.
        TcpSocketId listener;
        listener.local = socket.local;
        listener.remote.v6 = socket.local.v6;
        found = lookup(listener);
    }
    if (!found) return {SocketOwner::unknown, "no such connection"};
    if (found->state == kTcpTimeWait) return {SocketOwner::unknown, "connection already closed"};
    const std::string who = "uid " + std::to_string(found->uid);
    return {found->uid == ::geteuid() ? SocketOwner::this_user : SocketOwner::other_user, who};
#else
    (void)socket;
    return {SocketOwner::unknown, "socket owners cannot be read on this system"};
#endif
}

SocketOwnerAnswer process_owner(unsigned long pid) {
    const std::string who = "process " + std::to_string(pid);
    // A process's /proc folder belongs to its effective uid.
    struct stat st;
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return {SocketOwner::unknown, who + ": not found"};
    return {st.st_uid == ::geteuid() ? SocketOwner::this_user : SocketOwner::other_user, who};
}

unsigned long this_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace orvyne
