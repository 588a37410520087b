// Whose program holds one end of a TCP connection on this machine.
//
// The service serves, and talks to, the signed-in user's own programs only:
// any account on the machine can reach 127.0.0.1. The operating system knows
// the owner of every socket, found in its socket table (tcp_table.h, the
// lookup Platform::listening_process uses too): on Linux the uid recorded
// with it; on Windows the process that owns it, whose token's user is
// compared with ours (a process whose token we may not open, as an elevated
// program of the same user, is accepted when it runs in our own logon
// session).
//
// One lookup is a few system calls; callers do it once per connection.
#pragma once

#include <array>
#include <string>

namespace orvyne {

struct TcpAddress {
    bool v6 = false;
    // IPv4 in the first four bytes, network order.
    std::array<unsigned char, 16> bytes{};
    unsigned short port = 0;
};

// One socket, named from its own side: where it is bound, and its peer.
// A listening socket has the all-zero remote address with port 0.
struct TcpSocketId {
    TcpAddress local;
    TcpAddress remote;
};

enum class SocketOwner {
    this_user,   // the user this process runs as
    other_user,  // any other account, the system's included
    unknown,     // not found, or the system could not be asked
};

struct SocketOwnerAnswer {
    SocketOwner owner = SocketOwner::unknown;
    // Who, for a person reading the diagnostic: "uid 65534", "process 4242";
    // for unknown, why.
    std::string who;
};

// The owner of the socket with exactly this local and remote end. When that
// socket is a connection the listener has not yet taken in full (the
// handshake's last step still on its way), the listener's owner answers for
// it, as the connection will be that listener's. A listening socket is named
// by its local end alone (remote zero); a listener on the wildcard address
// that would take the connection answers for a loopback address too.
SocketOwnerAnswer tcp_socket_owner(const TcpSocketId& socket);

// The check tcp_socket_owner applies to the process a socket table names:
// Windows, the process's token user against ours (our logon session when
// the token cannot be read); Linux, the process's effective uid against
// ours. A process that is gone answers unknown (Linux) or other_user.
SocketOwnerAnswer process_owner(unsigned long pid);

// This process's id, as process_owner takes it.
unsigned long this_process_id();

}  // namespace orvyne
