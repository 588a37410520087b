#include "platform/socket_owner.h"

#include "platform/tcp_table.h"

namespace orvyne {

SocketOwnerAnswer tcp_socket_owner(const TcpSocketId& socket) {
    TcpSocketId named = socket;
    auto found = find_tcp_socket(named);
    if (found && *found && ((*found)->state == kTcpStateSynRecv || (*found)->state == kTcpStateNewSynRecv)) {
        // Not yet a socket of its own (no owner recorded): it will be the
        // listener's.
        named = TcpSocketId{};
        named.local = socket.local;
        named.remote.v6 = socket.local.v6;
        found = find_tcp_socket(named);
    }
    if (!found) return {SocketOwner::unknown, "the socket table could not be read: " + found.error()};
    if (!*found) return {SocketOwner::unknown, "no such connection"};
    if ((*found)->state == kTcpStateTimeWait) return {SocketOwner::unknown, "connection already closed"};
    return row_owner(**found, named);
}

}  // namespace orvyne
