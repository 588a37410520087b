// The system's table of TCP sockets: the one lookup behind both questions
// the product asks about sockets of this machine, whose program holds one
// end of a loopback connection (socket_owner.h) and which process listens on
// a port (Platform::listening_process).
//
// Each OS lists its sockets as rows (platform/<os>/tcp_table_<os>.cpp):
// Linux in /proc/net/tcp and tcp6, and through sock_diag netlink for one
// socket; Windows in GetExtendedTcpTable. Finding the row asked for, and
// what follows from it, is shared (tcp_table.cpp, socket_owner.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"
#include "platform/socket_owner.h"

namespace orvyne {

// TCP states as the Linux kernel numbers them; Windows' states are
// translated to these.
inline constexpr int kTcpStateEstablished = 1;
inline constexpr int kTcpStateSynRecv = 3;
inline constexpr int kTcpStateTimeWait = 6;
inline constexpr int kTcpStateClose = 7;
inline constexpr int kTcpStateListen = 10;
// A connection the listener has not taken in full yet, as netlink reports it.
inline constexpr int kTcpStateNewSynRecv = 12;

// One socket as the system lists it, and who holds it as far as the list
// tells.
struct TcpTableRow {
    unsigned uid = 0;  // Linux: the uid the kernel keeps with the socket
    int state = 0;     // in the numbering above
    TcpSocketId socket;
    unsigned long inode = 0;  // Linux: the socket's inode, as /proc/<pid>/fd names it
    unsigned long pid = 0;    // Windows: the process that owns it; 0 when not named
};

// True for a listener's name: the remote end all zero.
bool names_listener(const TcpSocketId& socket);

// An IPv4 end as the IPv6 table shows it for a dual-stack socket.
TcpAddress v4_mapped(const TcpAddress& address);

// The row whose ends are exactly the socket's; for a listener's name the
// listening row on its local address, else one on the wildcard address and
// the same port.
std::optional<TcpTableRow> find_tcp_row(const std::vector<TcpTableRow>& rows, const TcpSocketId& socket);

// The first listening row on the port, on any local address.
std::optional<TcpTableRow> find_listener_row(const std::vector<TcpTableRow>& rows, unsigned short port);

// Linux's table text (/proc/net/tcp or tcp6, heading included) as rows; the
// addresses are written in the byte order of the machine that reads it.
// Lines that do not parse are left out.
std::vector<TcpTableRow> parse_proc_tcp_table(std::string_view text);

// find_tcp_row over a table's text. Read by the Windows build too when it
// runs under Wine, whose own table cannot name a host program's socket.
std::optional<TcpTableRow> find_tcp_table_row(std::string_view text, const TcpSocketId& socket);

// The socket with exactly these ends (a listener's name as find_tcp_row
// takes it), looked for in the IPv4 table and, for an IPv4 socket, also
// with mapped addresses in the IPv6 one (a dual-stack socket). nullopt
// when no table lists it; fails when no table could be read.
Result<std::optional<TcpTableRow>> find_tcp_socket(const TcpSocketId& socket);

// The socket that listens on the port on any local address, IPv4 first.
Result<std::optional<TcpTableRow>> find_tcp_listener(unsigned short port);

// Platform::listening_process on every system: the listener of the port and
// the process that holds it. A socket whose process cannot be seen (another
// user's on Linux; Windows' process 0) gives a ProcessInfo without pid.
Result<std::optional<ProcessInfo>> tcp_listener_process(unsigned short port);

// What each OS provides (platform/<os>/tcp_table_<os>.cpp).

// One address family's sockets as the system lists them: only its listening
// ones when `listeners` is set, else at least its connections. Fails with
// the system's error when the table cannot be read.
Result<std::vector<TcpTableRow>> system_tcp_table(bool v6, bool listeners);

// The socket with exactly these ends, where the system answers for one
// socket without listing them all (Linux's sock_diag netlink); nullopt sends
// the caller to the table.
std::optional<TcpTableRow> system_tcp_socket(const TcpSocketId& socket);

// The process that holds a row's socket: Windows names it in the row; Linux
// finds the socket's inode among the open descriptors of the processes this
// one may look into. nullopt when it cannot be seen.
std::optional<unsigned long> holder_process(const TcpTableRow& row);

// The file name of a process's executable ("node.exe"); empty when unknown.
std::string process_name(unsigned long pid);

// Whose a row's socket is, as tcp_socket_owner answers: Linux, the row's uid
// against our effective one; Windows, the owning process's user (under Wine,
// the host's table for a socket of a host program, named as `socket`).
SocketOwnerAnswer row_owner(const TcpTableRow& row, const TcpSocketId& socket);

}  // namespace orvyne
