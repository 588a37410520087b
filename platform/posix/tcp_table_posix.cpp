// The socket table on Linux: one socket asked for through sock_diag netlink
// (an exact lookup, no table walk), the /proc/net/tcp and tcp6 tables where
// netlink is not available (a kernel without inet_diag, a sandbox that
// forbids it) or a whole table is wanted. Other POSIX systems have neither:
// their tables fail to read.
#include <cerrno>
#include <cstring>

#include "platform/posix/support_posix.h"
#include "platform/posix/unique_fd.h"
#include "platform/tcp_table.h"

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace orvyne {

Result<std::vector<TcpTableRow>> system_tcp_table(bool v6, bool listeners) {
    auto text = posix::read_whole(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!text) return posix::errno_failure();
    auto rows = parse_proc_tcp_table(*text);
    if (listeners) std::erase_if(rows, [](const TcpTableRow& row) { return row.state != kTcpStateListen; });
    return rows;
}

#ifdef __linux__

std::optional<TcpTableRow> system_tcp_socket(const TcpSocketId& s) {
    posix::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.ok()) return std::nullopt;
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
    if (::sendto(fd.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    // The kernel answers while handling the request, so the reply is queued
    // by now; never wait for one that will not come.
    alignas(nlmsghdr) char buf[8192];
    ssize_t got;
    do {
        got = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    std::size_t left = static_cast<std::size_t>(got);
    for (; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        // An error is ENOENT for no such socket, but also for no TCP
        // handler loaded: the table tells which.
        if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (!names_listener(s)) {
            // An exact lookup may fall through to a listener on the local
            // port; only the connection itself counts.
            if (d->id.idiag_sport != htons(s.local.port) || d->id.idiag_dport != htons(s.remote.port) ||
                std::memcmp(d->id.idiag_src, s.local.bytes.data(), n) != 0 ||
                std::memcmp(d->id.idiag_dst, s.remote.bytes.data(), n) != 0)
                return std::nullopt;
        } else if (d->idiag_state != kTcpStateListen) {
            return std::nullopt;
        }
        TcpTableRow row;
        row.uid = d->idiag_uid;
        row.state = d->idiag_state;
        row.socket = s;
        row.inode = d->idiag_inode;
        return row;
    }
    return std::nullopt;
}

#else

std::optional<TcpTableRow> system_tcp_socket(const TcpSocketId&) { return std::nullopt; }

#endif  // __linux__

}  // namespace orvyne
