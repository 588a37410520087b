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
//
// What a local process can pin is bounded: the number of open connections,
// the body bytes being read on all of them together, and how long an answer
// may wait without the client taking a byte. A request that the endpoint
// refuses from its head alone is refused before any body byte is read.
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

#include "platform/socket_writes.h"
#include "service/endpoint/endpoint.h"
#include "service/io/socket_owners.h"

namespace orvyne::service::endpoint {

// More than every AI client and browser of one user together keep open; each
// connection holds a socket, buffers and perhaps an answer.
constexpr std::size_t kMaxConnections = 128;
// Body bytes being read on all connections together: two /update bodies of
// the largest size, so a browser's update and a relayed one both fit.
constexpr std::size_t kBodyBudget = 128u * 1024 * 1024;
// A client that takes no byte of its answer for this long is gone or
// hostile; counted from the last byte it took, so a slow reader of a large
// answer is not cut off.
constexpr std::chrono::seconds kWriteStallLimit{10};
// Refused connections are reported at most this often.
constexpr std::chrono::minutes kRefusalReportInterval{1};

struct ServerLimits {
    std::chrono::milliseconds head = std::chrono::seconds(30);   // idle keep-alive included
    std::chrono::milliseconds body = std::chrono::seconds(120);
    std::chrono::milliseconds write = kWriteStallLimit;  // without progress
    // The most bytes one write hands the socket, so that each write's end
    // shows the client's progress (see socket_write_step).
    std::size_t write_step = socket_write_step();
    std::size_t max_connections = kMaxConnections;
    std::size_t body_budget = kBodyBudget;
    std::size_t header_bytes = 64 * 1024;
    // More fields than any client sends; a head with more is answered 431.
    std::size_t header_count = 100;
    // Out of file handles, accepting again at once would only fail again:
    // the loop waits this long first.
    std::chrono::milliseconds accept_backoff{100};
};

class Connection;

// The body bytes being read across connections; shared with them, since a
// connection may outlive the server.
struct BodyBudget {
    std::size_t limit = 0;
    std::size_t used = 0;
};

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
    std::shared_ptr<BodyBudget> body_budget_;
    std::size_t refused_ = 0;  // since the last report
    std::chrono::steady_clock::time_point refusal_reported_{};
    bool refusal_ever_reported_ = false;
    OwnerLookup owners_;
    // When each peer refused for its user was last reported.
    std::map<std::string, std::chrono::steady_clock::time_point> refusals_;
};

}  // namespace orvyne::service::endpoint
