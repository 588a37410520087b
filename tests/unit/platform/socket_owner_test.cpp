#include "platform/socket_owner.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace orvyne {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TcpAddress address_of(const tcp::endpoint& e) {
    TcpAddress a;
    a.port = e.port();
    const auto b = e.address().to_v4().to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
    return a;
}

// Our own program on both ends of a loopback connection: each end, and the
// listener, is found and is ours; a connection that does not exist is not.
TEST(SocketOwner, OurOwnConnectionAndListenerAreOurs) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket served = acceptor.accept();

    const TcpSocketId client_side{address_of(client.local_endpoint()), address_of(client.remote_endpoint())};
    const TcpSocketId served_side{address_of(served.local_endpoint()), address_of(served.remote_endpoint())};
    TcpSocketId listener;
    listener.local = address_of(acceptor.local_endpoint());

    for (const auto& [name, id] :
         {std::pair{"client", client_side}, std::pair{"served", served_side}, std::pair{"listener", listener}}) {
        const auto answer = tcp_socket_owner(id);
        EXPECT_EQ(answer.owner, SocketOwner::this_user) << name << ": " << answer.who;
        EXPECT_FALSE(answer.who.empty()) << name;
    }
    // Ports swapped: no socket has these ends.
    TcpSocketId nowhere = client_side;
    nowhere.remote.port = static_cast<unsigned short>(client_side.local.port);
    nowhere.local.port = static_cast<unsigned short>(acceptor.local_endpoint().port() + 1);
    EXPECT_EQ(tcp_socket_owner(nowhere).owner, SocketOwner::unknown);
}

// What the lookup does with the process a table names (on Windows: its
// token's user compared with our SID). Wine's table names no process for
// connections, so this is where the Windows build meets it under Wine.
TEST(SocketOwner, OurOwnProcessIsOurs) {
    const auto answer = process_owner(this_process_id());
    EXPECT_EQ(answer.owner, SocketOwner::this_user) << answer.who;
    EXPECT_EQ(answer.who, "process " + std::to_string(this_process_id()));
}

}  // namespace
}  // namespace orvyne
