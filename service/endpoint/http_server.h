// The loopback HTTP/1.1 server on the service's one event loop. Every
// connection is its own chain of asynchronous steps, so a slow or stalled
// client holds up nobody else: reading a head or a body has a time limit,
// bodies have a size cap, and one answer is in flight per connection.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "service/endpoint/endpoint.h"

namespace orvyne::service::endpoint {

struct ServerLimits {
    std::chrono::milliseconds head = std::chrono::seconds(30);   // idle keep-alive included
    std::chrono::milliseconds body = std::chrono::seconds(120);
    std::chrono::milliseconds write = std::chrono::seconds(60);
    std::size_t header_bytes = 64 * 1024;
};

class HttpServer : public std::enable_shared_from_this<HttpServer> {
public:
    HttpServer(boost::asio::io_context& io, Endpoint& endpoint, ServerLimits limits = {});

    // Binds 127.0.0.1:port and listens. address_in_use when another process
    // holds the port.
    boost::system::error_code listen(unsigned short port);
    // The bound port (useful when listening on port 0).
    unsigned short port() const;
    // Starts accepting connections; call after a successful listen().
    void start();
    void stop();

private:
    void do_accept();

    boost::asio::io_context& io_;
    Endpoint& endpoint_;
    ServerLimits limits_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace orvyne::service::endpoint
