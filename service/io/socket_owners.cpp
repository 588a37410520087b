/*
 * Converts Asio endpoints into the platform's TcpAddress and TcpSocketId and names the peer's
 * socket from the peer's own side. For a loopback peer, it turns the owner lookup's answer into
 * either nothing or a refusal line.
 */
#include "service/io/socket_owners.h"

#include <cstring>

namespace orvyne::service {

OwnerLookup system_owner_lookup() {
    return [](const TcpSocketId& s) { return tcp_socket_owner(s); };
}

TcpAddress tcp_address(const boost::asio::ip::tcp::endpoint& endpoint) {
    TcpAddress a;
    a.port = endpoint.port();
    const auto address = endpoint.address();
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        // An IPv4 address copies four bytes and an IPv6 address sixteen, each from the start of
        // bytes.
        std::memcpy(a.bytes.data(), b.data(), b.size());
    } else {
        a.v6 = true;
        const auto b = address.to_v6().to_bytes();
        std::memcpy(a.bytes.data(), b.data(), b.size());
    }
    return a;
}

std::optional<TcpSocketId> far_end(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ec1, ec2;
    const auto local = socket.local_endpoint(ec1);
    const auto remote = socket.remote_endpoint(ec2);
    if (ec1 || ec2) return std::nullopt;
    // The peer sees our remote endpoint as its local end, so the pair is reversed.
    return TcpSocketId{tcp_address(remote), tcp_address(local)};
}

std::optional<std::string> foreign_listener(const boost::asio::ip::tcp::socket& socket, const OwnerLookup& lookup) {
    boost::system::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    if (ec) return std::string("the connection closed before its listener could be checked");
    if (!remote.address().is_loopback()) return std::nullopt;
    const std::string port = std::to_string(remote.port());
    const auto peer = far_end(socket);
    // If the far end can't be read, the lookup is skipped and a default-constructed answer is
    // switched on instead.
    const SocketOwnerAnswer answer = peer ? lookup(*peer) : SocketOwnerAnswer{};
    switch (answer.owner) {
    case SocketOwner::this_user:
        return std::nullopt;
    case SocketOwner::other_user:
        return "Port " + port + " is held by another user's program; not relaying";
    case SocketOwner::unknown:
        break;
    }
    // Only an unknown owner reaches here, and answer.who goes into the text.
    return "Port " + port + " is held by a program whose user could not be found (" + answer.who + "); not relaying";
}

}  // namespace orvyne::service
