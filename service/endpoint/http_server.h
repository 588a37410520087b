// The loopback HTTP/1.1 server on the service's one event loop. Every
// connection is its own chain of asynchronous steps, so a slow or stalled
// client holds up nobody else: reading a head or a body has a time limit,
// heads and bodies have size caps, and one answer is in flight per
// connection. A head that is no HTTP is answered 400, one over the caps 431;
// "Expect: 100-continue" gets its interim answer before the body is read.
//
// Only the user's own programs are served: before anything is read from a
// new connection, the owner of its far end is looked up once; another
// user's program, or one whose owner cannot be found, gets 403 with an empty
// body, and one diagnostic line per such peer and minute.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "service/endpoint/endpoint.h"
#include "service/io/socket_owners.h"

namespace orvyne::service::endpoint {

struct ServerLimits {
    std::chrono::milliseconds head = std::chrono::seconds(30);   // idle keep-alive included
    std::chrono::milliseconds body = std::chrono::seconds(120);
    std::chrono::milliseconds write = std::chrono::seconds(60);
    std::size_t header_bytes = 64 * 1024;
    // More fields than any client sends; a head with more is answered 431.
    std::size_t header_count = 100;
    // Out of file handles, accepting again at once would only fail again:
    // the loop waits this long first.
    std::chrono::milliseconds accept_backoff{100};
};

class Connection;

// Every connection owns the endpoint, so a request that arrives while the
// loop winds down still finds it; the server holds its connections weakly
// and closes those still open when it stops.
class HttpServer : public std::enable_shared_from_this<HttpServer> {
public:
    HttpServer(boost::asio::io_context& io, std::shared_ptr<Endpoint> endpoint, ServerLimits limits = {},
               OwnerLookup owners = system_owner_lookup());

    // Binds 127.0.0.1:port and listens. address_in_use when another process
    // holds the port.
    boost::system::error_code listen(unsigned short port);
    // The bound port (useful when listening on port 0).
    unsigned short port() const;
    // Starts accepting connections; call after a successful listen().
    void start();
    // Stops accepting and closes every open connection: requests still being
    // read are dropped and event streams end. Pending operations finish
    // with an error when the loop runs next.
    void stop();

private:
    void do_accept();
    void on_accept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    bool peer_is_ours(const boost::asio::ip::tcp::socket& socket);
    void report_refusal(const SocketOwnerAnswer& peer);

    boost::asio::io_context& io_;
    std::shared_ptr<Endpoint> endpoint_;
    ServerLimits limits_;
    std::vector<std::weak_ptr<Connection>> connections_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer backoff_;
    bool accept_failing_ = false;  // reported once until an accept succeeds
    OwnerLookup owners_;
    // When each refused peer was last reported.
    std::map<std::string, std::chrono::steady_clock::time_point> refusals_;
};

}  // namespace orvyne::service::endpoint
