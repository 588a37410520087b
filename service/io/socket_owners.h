// The service's side of the socket-owner lookup (platform/socket_owner.h):
// the ends of an Asio socket, the check of a peer we connected to, and the
// texts that report a refusal.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/socket_owner.h"

namespace orvyne::service {

// Who owns a socket; the system's lookup unless a test supplies a table.
using OwnerLookup = std::function<SocketOwnerAnswer(const TcpSocketId&)>;
OwnerLookup system_owner_lookup();

TcpAddress tcp_address(const boost::asio::ip::tcp::endpoint& endpoint);

// The socket at the far end of a connected socket: the peer's own socket,
// named from its side. nullopt when the socket is no longer connected.
std::optional<TcpSocketId> far_end(const boost::asio::ip::tcp::socket& socket);

// For a connection we opened to a loopback port: nullopt when the program
// that took it is our own user's, else the line that says why nothing will
// be sent ("Port 37421 is held by another user's program; not relaying").
// A connection to another machine is not checked (nothing to ask there).
std::optional<std::string> foreign_listener(const boost::asio::ip::tcp::socket& socket, const OwnerLookup& lookup);

}  // namespace orvyne::service
