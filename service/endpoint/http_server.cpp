#include "service/endpoint/http_server.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orvyne::service::endpoint {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Asio's transfer_all offers the socket at most 64 KiB per call, so a
// multi-megabyte answer took dozens of wake-ups and system calls. Offering
// everything lets the kernel take what its send buffer holds each time.
struct TransferAllAtOnce {
    std::size_t operator()(const error_code& ec, std::size_t) const {
        return ec ? 0 : std::numeric_limits<std::size_t>::max();
    }
};

}  // namespace

// Each pending operation holds the connection (shared_from_this); it ends
// when the last one finishes, after close() or an error.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<Endpoint> endpoint, const ServerLimits& limits)
        : stream_(std::move(socket)), endpoint_(std::move(endpoint)), limits_(limits) {}

    ~Connection() {
        if (event_stream_) event_stream_->ended();
    }

    void start() { do_read_head(); }

    void close() {
        if (closed_) return;
        closed_ = true;
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        if (auto s = std::move(event_stream_)) s->ended();
    }

private:
    void do_read_head() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
        // The largest cap of any route; the route's own cap is applied once
        // the target is known.
        parser_->body_limit(kUpdateBodyLimit);
        stream_.expires_after(limits_.head);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](error_code ec, std::size_t) { self->on_read_head(ec); });
    }

    void on_read_head(error_code ec) {
        if (ec == http::error::body_limit) return answer_too_large("/update");
        if (ec == http::error::header_limit) return answer_and_close(head_too_large());
        // Bytes that are no HTTP head get an answer; a client that went away
        // or stalled (end of stream, time limit) does not.
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
            ec != http::error::partial_message)
            return answer_and_close(json_rpc_error(400, jsonrpc::kServerError, "Bad Request: malformed HTTP request"));
        if (ec) return close();
        auto& head = parser_->get();
        std::size_t fields = 0;
        for (auto it = head.begin(); it != head.end() && fields <= limits_.header_count; ++it) ++fields;
        if (fields > limits_.header_count) return answer_and_close(head_too_large());
        const std::string target(head.target());
        const std::size_t cap = body_limit_for(target);
        if (auto len = parser_->content_length(); len && *len > cap) return answer_too_large(target);
        parser_->body_limit(cap);
        if (!parser_->is_done() && head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
            stream_.expires_after(limits_.write);
            return asio::async_write(stream_, asio::buffer(kContinue),
                                     [self = shared_from_this()](error_code ec, std::size_t) {
                                         if (ec) return self->close();
                                         self->do_read_body();
                                     });
        }
        do_read_body();
    }

    void do_read_body() {
        stream_.expires_after(limits_.body);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code ec, std::size_t) { self->on_read_body(ec); });
    }

    static HttpResponse head_too_large() {
        return json_rpc_error(431, jsonrpc::kServerError, "Request Header Fields Too Large");
    }

    void answer_and_close(HttpResponse answer) {
        keep_alive_ = false;
        head_request_ = false;
        version_ = 11;
        write(std::move(answer));
    }

    void on_read_body(error_code ec) {
        if (ec == http::error::body_limit) return answer_too_large(std::string(parser_->get().target()));
        if (ec) return close();
        stream_.expires_never();

        auto& msg = parser_->get();
        HttpRequest req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        for (const auto& field : msg) req.add_header(std::string(field.name_string()), field.value());
        req.body = std::move(msg.body());
        keep_alive_ = msg.keep_alive();
        version_ = msg.version();
        head_request_ = msg.method() == http::verb::head;
        parser_.reset();

        endpoint_->handle_async(std::move(req), [self = shared_from_this()](HttpResponse answer) {
            if (answer.stream) return self->open_event_stream(std::move(answer));
            self->write(std::move(answer));
        });
    }

    void answer_too_large(const std::string& target) { answer_and_close(Endpoint::too_large(target)); }

    void write(HttpResponse answer) {
        if (!answer.pieces.empty()) {
            if (!head_request_) return write_pieces(std::move(answer));
            answer.body = answer.pieces.flatten();
        }
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(version_);
        res->result(answer.status);
        for (auto& [name, value] : answer.headers) res->set(name, value);
        res->body() = std::move(answer.body);
        res->keep_alive(keep_alive_);
        res->prepare_payload();
        // A HEAD answer announces the body's length but carries no body.
        if (head_request_) res->body().clear();
        stream_.expires_after(limits_.write);
        http::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, std::size_t) {
            if (ec) return self->close();
            if (!res->keep_alive()) return self->linger();
            self->do_read_head();
        });
    }

    // A body in pieces goes out with its head as one gather write, so the
    // prepared bytes it shares are not copied into a buffer first.
    struct PiecedAnswer {
        http::response<http::empty_body> head;
        std::optional<http::response_serializer<http::empty_body>> serializer;
        TextPieces pieces;
        std::vector<std::string> blocks;  // small pieces, copied together
        std::vector<asio::const_buffer> buffers;
    };

    // Each buffer of a gather write costs the socket its own step, and one
    // write system call takes only a few dozen: thousands of small pieces (a
    // search's tabs) would take hundreds of calls. So runs of small pieces
    // are copied together into blocks; large ones go out where they lie.
    static constexpr std::size_t kSmallPiece = 4096;
    static constexpr std::size_t kBlock = 256 * 1024;

    static void gather(PiecedAnswer& out) {
        constexpr std::size_t kView = std::size_t(-1);
        std::vector<std::pair<std::string_view, std::size_t>> parts;  // a view, or the index of a block
        out.pieces.for_each([&](std::string_view s) {
            if (s.size() >= kSmallPiece) return parts.emplace_back(s, kView), void();
            if (parts.empty() || parts.back().second == kView ||
                out.blocks[parts.back().second].size() + s.size() > kBlock) {
                out.blocks.emplace_back().reserve(kBlock);
                parts.emplace_back(std::string_view(), out.blocks.size() - 1);
            }
            out.blocks[parts.back().second].append(s);
        });
        for (const auto& [view, block] : parts) {
            if (block == kView)
                out.buffers.emplace_back(view.data(), view.size());
            else
                out.buffers.emplace_back(out.blocks[block].data(), out.blocks[block].size());
        }
    }

    void write_pieces(HttpResponse answer) {
        auto out = std::make_shared<PiecedAnswer>();
        out->head.version(version_);
        out->head.result(answer.status);
        for (auto& [name, value] : answer.headers) out->head.set(name, value);
        out->head.keep_alive(keep_alive_);
        out->head.content_length(answer.pieces.size());
        out->pieces = std::move(answer.pieces);
        out->serializer.emplace(out->head);
        out->serializer->split(true);
        // The head's buffers stay valid while the serializer lives and is not
        // consumed: it is kept with the answer until the write ends.
        error_code ec;
        out->serializer->next(ec, [&](error_code&, const auto& head) {
            for (asio::const_buffer b : beast::buffers_range_ref(head)) out->buffers.push_back(b);
        });
        if (ec) return close();
        gather(*out);
        stream_.expires_after(limits_.write);
        asio::async_write(stream_, out->buffers, TransferAllAtOnce{}, [self = shared_from_this(), out](error_code ec, std::size_t) {
            if (ec) return self->close();
            if (!out->head.keep_alive()) return self->linger();
            self->do_read_head();
        });
    }

    // Closing right after an early answer (413) would reset the connection
    // while the client is still sending, and it might never read the answer.
    // So stop sending, and drain what still comes for a short while.
    void linger() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(5));
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(probe_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }

    // The head goes out chunked and the body stays open until either side
    // ends it. Nothing is ever sent on it; a read watches for the client
    // going away.
    void open_event_stream(HttpResponse answer) {
        event_stream_ = answer.stream;
        std::weak_ptr<Connection> weak = weak_from_this();
        event_stream_->attach([weak] {
            if (auto self = weak.lock()) {
                asio::post(self->stream_.get_executor(), [self] { self->end_event_stream(); });
            }
        });
        sse_head_.emplace();
        sse_head_->version(version_);
        sse_head_->result(answer.status);
        for (auto& [name, value] : answer.headers) sse_head_->set(name, value);
        sse_head_->chunked(true);
        sse_serializer_.emplace(*sse_head_);
        stream_.expires_after(limits_.write);
        http::async_write_header(stream_, *sse_serializer_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->close();
            self->stream_.expires_never();
            self->watch_client();
        });
    }

    void watch_client() {
        stream_.async_read_some(asio::buffer(probe_), [self = shared_from_this()](error_code, std::size_t) {
            // Data or end of input alike: the stream is over for this client.
            self->close();
        });
    }

    void end_event_stream() {
        if (closed_) return;
        stream_.expires_after(limits_.write);
        asio::async_write(stream_, http::make_chunk_last(),
                          [self = shared_from_this()](error_code, std::size_t) { self->close(); });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Endpoint> endpoint_;
    ServerLimits limits_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = true;
    bool head_request_ = false;
    unsigned version_ = 11;
    bool closed_ = false;
    std::shared_ptr<EventStream> event_stream_;
    std::optional<http::response<http::empty_body>> sse_head_;
    std::optional<http::response_serializer<http::empty_body>> sse_serializer_;
    char probe_[512];
};

HttpServer::HttpServer(asio::io_context& io, std::shared_ptr<Endpoint> endpoint, ServerLimits limits)
    : io_(io), endpoint_(std::move(endpoint)), limits_(limits), acceptor_(io), backoff_(io) {}

error_code HttpServer::listen(unsigned short port) {
    error_code ec;
    const tcp::endpoint where(asio::ip::address_v4::loopback(), port);
    acceptor_.open(where.protocol(), ec);
    if (ec) return ec;
#ifndef _WIN32
    // Lets a restarted service take the port while old connections linger in
    // TIME_WAIT; a live listener still makes bind fail. (On Windows the same
    // option would allow taking a live port, so it stays off there.)
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return ec;
#endif
    acceptor_.bind(where, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_code ignored;
        acceptor_.close(ignored);
    }
    return ec;
}

unsigned short HttpServer::port() const {
    error_code ec;
    auto ep = acceptor_.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

void HttpServer::start() { do_accept(); }

void HttpServer::stop() {
    error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
    auto open = std::move(connections_);
    connections_.clear();
    for (auto& weak : open) {
        if (auto connection = weak.lock()) connection->close();
    }
}

void HttpServer::do_accept() {
    acceptor_.async_accept(io_, [self = shared_from_this()](error_code ec, tcp::socket socket) {
        self->on_accept(ec, std::move(socket));
    });
}

void HttpServer::on_accept(error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        // Out of file handles (or another failure that a retry at once would
        // only repeat): the pending connection stays queued, the loop keeps
        // serving the connections it has, and one line tells why.
        if (!accept_failing_) {
            accept_failing_ = true;
            endpoint_->diagnose("Cannot accept connections: " + ec.message() + "; retrying every " +
                               std::to_string(limits_.accept_backoff.count()) + " ms.");
        }
        backoff_.expires_after(limits_.accept_backoff);
        backoff_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->do_accept();
        });
        return;
    }
    if (accept_failing_) {
        accept_failing_ = false;
        endpoint_->diagnose("Accepting connections again.");
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::erase_if(connections_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
    auto connection = std::make_shared<Connection>(std::move(socket), endpoint_, limits_);
    connections_.push_back(connection);
    connection->start();
    do_accept();
}

}  // namespace orvyne::service::endpoint
