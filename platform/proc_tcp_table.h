// Linux's socket tables (/proc/net/tcp and tcp6) as text: finding one
// socket's row. Read by the Linux lookup when netlink is not available, and
// by the Windows build when it runs under Wine on Linux, where Wine's own
// table cannot name the owner of a host program's socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_owner.h"

namespace orvyne {

struct TcpTableRow {
    unsigned uid = 0;
    int state = 0;  // the kernel's number: 1 established, 3 SYN_RECV, 6 TIME_WAIT, 10 listen
};

inline constexpr int kTcpStateSynRecv = 3;
inline constexpr int kTcpStateTimeWait = 6;
inline constexpr int kTcpStateListen = 10;

// The row whose ends are exactly the socket's; for a listener (remote all
// zero) the listening row on its local address, else one on the wildcard
// address and the same port. `text` is the whole table, heading included;
// the addresses are written in the byte order of the machine that reads it.
std::optional<TcpTableRow> find_tcp_table_row(std::string_view text, const TcpSocketId& socket);

// True for a listener's name: the remote end all zero.
bool names_listener(const TcpSocketId& socket);

// An IPv4 end as the IPv6 table shows it for a dual-stack socket.
TcpAddress v4_mapped(const TcpAddress& address);

}  // namespace orvyne
