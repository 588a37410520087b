#include "service/endpoint/http_server.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/listener.h"

namespace orvyne::service::endpoint {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Blocks that answers copy small pieces into (see Connection::next_window),
// kept for the next answer: a fresh one would be mapped and zeroed by the
// system on every large answer.
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kSpareBlocks = 4;
std::mutex spare_mutex;
std::vector<std::unique_ptr<char[]>> spare_blocks;

std::unique_ptr<char[]> take_block() {
    {
        std::lock_guard lock(spare_mutex);
        if (!spare_blocks.empty()) {
            auto block = std::move(spare_blocks.back());
            spare_blocks.pop_back();
            return block;
        }
    }
    return std::make_unique_for_overwrite<char[]>(kBlock);
}
void give_block(std::unique_ptr<char[]> block) {
    if (!block) return;
    std::lock_guard lock(spare_mutex);
    if (spare_blocks.size() < kSpareBlocks) spare_blocks.push_back(std::move(block));
}

// The request as the endpoint sees it, without its body.
HttpRequest request_of(const http::request<http::string_body>& msg) {
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& field : msg) req.add_header(std::string(field.name_string()), field.value());
    return req;
}

}  // namespace

// Each pending operation holds the connection (shared_from_this); it ends
// when the last one finishes, after close() or an error.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<Endpoint> endpoint, const ServerLimits& limits,
               std::shared_ptr<BodyBudget> body_budget)
        : stream_(std::move(socket)),
          endpoint_(std::move(endpoint)),
          limits_(limits),
          body_budget_(std::move(body_budget)) {}

    ~Connection() {
        release_body();
        if (event_stream_) event_stream_->ended();
    }

    void start() { do_read_head(); }

    // Answers 403 without reading anything of the request.
    void refuse() {
        HttpResponse forbidden;
        forbidden.status = 403;
        answer_and_close(std::move(forbidden));
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        release_body();
        if (auto s = std::move(event_stream_)) s->ended();
    }

private:
    // Body bytes are counted from the head's announced length (the route's
    // cap for a chunked body) until the body has been read or dropped.
    bool reserve_body(std::size_t bytes) {
        if (body_budget_->limit - body_budget_->used < bytes) return false;
        body_budget_->used += bytes;
        reserved_ = bytes;
        return true;
    }

    void release_body() {
        body_budget_->used -= reserved_;
        reserved_ = 0;
    }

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
        if (!parser_->is_done()) {
            // Whatever the body holds, a request the head already condemns is
            // answered now: its body is drained, never kept.
            if (auto refused = endpoint_->judge_head(request_of(head))) return answer_and_close(std::move(*refused));
            if (!reserve_body(parser_->content_length().value_or(cap))) {
                endpoint_->diagnose("Refused " + target + ": " + std::to_string(limits_.body_budget) +
                                    " bytes of request bodies are being read.");
                auto busy = json_rpc_error(503, jsonrpc::kServerError,
                                           "Service Unavailable: too many request bodies at once; try again");
                busy.headers.emplace_back("Retry-After", "1");
                return answer_and_close(std::move(busy));
            }
        }
        if (!parser_->is_done() && head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue")) {
            begin_write();
            return asio::async_write(
                stream_, asio::buffer(kContinue),
                [self = shared_from_this()](error_code ec, std::size_t) { self->after_write(ec, Then::read_body); });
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
        release_body();
        if (ec == http::error::body_limit) return answer_too_large(std::string(parser_->get().target()));
        if (ec) return close();
        stream_.expires_never();

        auto& msg = parser_->get();
        HttpRequest req = request_of(msg);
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

    // An answer goes out in windows: up to kMaxBuffers buffers per write,
    // large pieces where they lie, runs of small ones (a search's tabs)
    // copied together into one block. Each buffer of a gather write costs
    // the socket its own step and a write system call takes only a few
    // dozen, so thousands of small pieces would otherwise take hundreds of
    // writes. The next window is made only when the last one has gone: the
    // block is reused, and the loop turns between windows however large the
    // answer (a batch of many searches). A window holds about `step` bytes at
    // most, a large piece cut where it reaches that.
    static constexpr std::size_t kSmallPiece = 4096;
    static constexpr std::size_t kMaxBuffers = 64;

    struct PiecedAnswer {
        http::response<http::empty_body> head;
        std::optional<http::response_serializer<http::empty_body>> serializer;
        TextPieces pieces;
        std::size_t next = 0;   // the first piece not wholly in a window yet
        std::size_t taken = 0;  // its bytes that were
        std::unique_ptr<char[]> block;
        std::vector<asio::const_buffer> buffers;  // the window
        std::optional<beast::buffers_suffix<std::vector<asio::const_buffer>>> rest;
        std::size_t left = 0;  // bytes of the window not written yet
        std::shared_ptr<const void> hold;
    };

    static void next_window(PiecedAnswer& out, std::size_t step) {
        step = std::max<std::size_t>(step, 1);              // a window that takes nothing would end the answer
        std::size_t size = asio::buffer_size(out.buffers);  // the head's, in the first window
        std::size_t used = 0;                               // bytes of the block
        char* tail = nullptr;  // where the last buffer ends, when it lies in the block
        while (out.next < out.pieces.count() && size < step) {
            const std::string_view s = out.pieces.piece(out.next).substr(out.taken);
            if (s.size() >= kSmallPiece) {
                if (out.buffers.size() == kMaxBuffers) break;
                const std::size_t n = std::min(s.size(), step - size);
                out.buffers.emplace_back(s.data(), n);
                size += n;
                tail = nullptr;
                if (n < s.size()) {
                    out.taken += n;
                    break;
                }
            } else {
                if (used + s.size() > kBlock) break;
                if (!out.block) out.block = take_block();
                char* at = out.block.get() + used;
                std::memcpy(at, s.data(), s.size());
                used += s.size();
                if (tail == at) {
                    auto& last = out.buffers.back();
                    last = asio::const_buffer(last.data(), last.size() + s.size());
                } else {
                    if (out.buffers.size() == kMaxBuffers) break;
                    out.buffers.emplace_back(at, s.size());
                }
                size += s.size();
                tail = at + s.size();
            }
            out.taken = 0;
            ++out.next;
        }
        out.left = asio::buffer_size(out.buffers);
        out.rest.emplace(out.buffers);
    }

    // The head of an answer as this connection sends it: the request's HTTP
    // version, the answer's status and fields.
    http::response<http::empty_body> make_head(const HttpResponse& answer) const {
        http::response<http::empty_body> head;
        head.version(version_);
        head.result(answer.status);
        for (const auto& [name, value] : answer.headers) head.set(name, value);
        return head;
    }

    void write(HttpResponse answer) {
        auto out = std::make_shared<PiecedAnswer>();
        out->hold = std::move(answer.hold);
        TextPieces body = answer.pieces.empty() ? TextPieces(std::move(answer.body)) : std::move(answer.pieces);
        out->head = make_head(answer);
        out->head.keep_alive(keep_alive_);
        // A HEAD answer announces the body's length but carries no body.
        out->head.content_length(body.size());
        if (!head_request_) out->pieces = std::move(body);
        out->serializer.emplace(out->head);
        out->serializer->split(true);
        // The head's buffers stay valid while the serializer lives and is not
        // consumed: it is kept with the answer until the write ends. They
        // open the first window.
        error_code ec;
        out->serializer->next(ec, [&](error_code&, const auto& head) {
            for (asio::const_buffer b : beast::buffers_range_ref(head)) out->buffers.push_back(b);
        });
        if (ec) return close();
        next_window(*out, limits_.write_step);
        do_write(std::move(out));
    }

    // The time limit restarts with every byte the client takes: a slow
    // reader gets its whole answer, one that takes nothing is let go.
    void do_write(std::shared_ptr<PiecedAnswer> out) {
        begin_write();
        auto& rest = *out->rest;
        stream_.async_write_some(rest, [self = shared_from_this(), out = std::move(out)](error_code ec, std::size_t n) {
            self->on_write(ec, n, out);
        });
    }

    void on_write(error_code ec, std::size_t n, const std::shared_ptr<PiecedAnswer>& out) {
        if (!ec) {
            out->rest->consume(n);
            out->left -= n;
            if (out->left == 0 && out->next < out->pieces.count()) {
                out->buffers.clear();
                next_window(*out, limits_.write_step);
            }
            if (out->left > 0) return do_write(out);
        }
        give_block(std::move(out->block));
        after_write(ec, out->head.keep_alive() ? Then::read_head : Then::linger);
    }

    // One write is on its way at a time; a step of it restarts the limit.
    void begin_write() {
        writing_ = true;
        stream_.expires_after(limits_.write);
    }

    // What follows a write once it is done.
    enum class Then { read_body, read_head, linger, hold_stream, close };

    void after_write(error_code ec, Then then) {
        writing_ = false;
        if (ec) return close();
        stream_.expires_never();
        switch (then) {
        case Then::read_body:
            return do_read_body();
        case Then::read_head:
            return do_read_head();
        case Then::linger:
            return linger();
        case Then::hold_stream:
            // Ended while its head was going out: the end follows the head.
            if (end_requested_) return end_event_stream();
            return watch_client();
        case Then::close:
            return close();
        }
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
            if (auto self = weak.lock()) self->end_event_stream();
        });
        sse_head_.emplace(make_head(answer));
        sse_head_->chunked(true);
        sse_serializer_.emplace(*sse_head_);
        begin_write();
        http::async_write_header(stream_, *sse_serializer_, [self = shared_from_this()](error_code ec, std::size_t) {
            self->after_write(ec, Then::hold_stream);
        });
    }

    void watch_client() {
        stream_.async_read_some(asio::buffer(probe_), [self = shared_from_this()](error_code, std::size_t) {
            // Data or end of input alike: the stream is over for this client.
            self->close();
        });
    }

    // Either side may end the stream while its head is still going out; the
    // last chunk then waits for the head (see after_write), as two writes at
    // once would mix their bytes.
    void end_event_stream() {
        if (closed_) return;
        if (writing_) {
            end_requested_ = true;
            return;
        }
        begin_write();
        asio::async_write(stream_, http::make_chunk_last(), [self = shared_from_this()](error_code ec, std::size_t) {
            self->after_write(ec, Then::close);
        });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Endpoint> endpoint_;
    ServerLimits limits_;
    std::shared_ptr<BodyBudget> body_budget_;
    std::size_t reserved_ = 0;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = true;
    bool head_request_ = false;
    unsigned version_ = 11;
    bool closed_ = false;
    bool writing_ = false;
    bool end_requested_ = false;  // the event stream ends once the write on its way is done
    std::shared_ptr<EventStream> event_stream_;
    std::optional<http::response<http::empty_body>> sse_head_;
    std::optional<http::response_serializer<http::empty_body>> sse_serializer_;
    char probe_[512];
};

HttpServer::HttpServer(asio::io_context& io, std::shared_ptr<Endpoint> endpoint, ServerLimits limits,
                       OwnerLookup owners)
    : io_(io),
      endpoint_(std::move(endpoint)),
      limits_(limits),
      acceptor_(io),
      backoff_(io),
      body_budget_(std::make_shared<BodyBudget>(BodyBudget{limits.body_budget, 0})),
      owners_(std::move(owners)) {}

error_code HttpServer::listen(unsigned short port) {
    error_code ec;
    const tcp::endpoint where(asio::ip::address_v4::loopback(), port);
    acceptor_.open(where.protocol(), ec);
    if (ec) return ec;
    if (listener_reuses_address()) {
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (ec) return ec;
    }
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
    if (connections_.size() >= limits_.max_connections) {
        // Closed at once, unanswered: answering would cost what the cap saves.
        socket.close(ignored);
        ++refused_;
        const auto t = std::chrono::steady_clock::now();
        if (!refusal_ever_reported_ || t - refusal_reported_ >= kRefusalReportInterval) {
            endpoint_->diagnose("Refused " + std::to_string(refused_) +
                                " connection(s): " + std::to_string(limits_.max_connections) + " are open.");
            refusal_ever_reported_ = true;
            refusal_reported_ = t;
            refused_ = 0;
        }
        return do_accept();
    }
    const bool ours = peer_is_ours(socket);
    auto connection = std::make_shared<Connection>(std::move(socket), endpoint_, limits_, body_budget_);
    connections_.push_back(connection);
    if (ours)
        connection->start();
    else
        connection->refuse();
    do_accept();
}

bool HttpServer::peer_is_ours(const tcp::socket& socket) {
    const auto peer = far_end(socket);
    SocketOwnerAnswer answer{SocketOwner::unknown, "connection already closed"};
    if (peer && owners_) answer = owners_(*peer);
    if (answer.owner == SocketOwner::this_user) return true;
    report_refusal(answer);
    return false;
}

// A program that keeps connecting must not flood standard error: one line per
// peer and minute.
void HttpServer::report_refusal(const SocketOwnerAnswer& peer) {
    constexpr auto kQuiet = std::chrono::minutes(1);
    constexpr std::size_t kMaxRemembered = 256;
    const auto now = std::chrono::steady_clock::now();
    if (auto it = refusals_.find(peer.who); it != refusals_.end() && now - it->second < kQuiet) return;
    if (refusals_.size() >= kMaxRemembered) {
        std::erase_if(refusals_, [&](const auto& r) { return now - r.second >= kQuiet; });
        if (refusals_.size() >= kMaxRemembered) refusals_.clear();
    }
    refusals_[peer.who] = now;
    if (peer.owner == SocketOwner::other_user)
        endpoint_->diagnose("Refused a connection from another user's program (" + peer.who + ").");
    else
        endpoint_->diagnose("Refused a connection whose program's user could not be found (" + peer.who + ").");
}

}  // namespace orvyne::service::endpoint
