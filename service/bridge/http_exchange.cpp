/*
 * Drives one HTTP exchange through a chain of completion handlers: run() registers with the client
 * and either reuses an idle socket or resolves and connects, on_connect() writes the request,
 * on_write() sets up a fresh parser and reads the head, on_header() hands over to the subclass's
 * on_head(), and read_more()/on_read() pass each body piece to on_body() until the parser is done.
 * finish(), fail_with() and finish_keeping_connection() set finished_ once, and every handler
 * checks it first, so completions that arrive later do nothing. Each handler runs inside
 * guarded(), so an exception becomes this exchange's failure.
 */
#include "service/bridge/http_exchange.h"

#include <utility>

namespace orvyne::service::bridge::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {
// Beast reads no more than the buffer's free room at a time, and an empty
// buffer grows only to what one read needs: without room set aside, a large
// answer comes in 512 bytes per read, one system call (and on Windows one
// completion) each. This is the most it reads at once anyway.
constexpr std::size_t kReadRoom = 64 * 1024;
}  // namespace

Exchange::Exchange(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req)
    : client_(std::move(client)), resolver_(client_->io_), req_(std::move(req)) {
    // Reserving gives the buffer free room up front, so each read can take up to kReadRoom bytes.
    buffer_.reserve(kReadRoom);
}

bool Exchange::bytes_unparsed() const {
    if (buffer_.size() > 0) return true;
    if (!stream_ || !stream_->socket().is_open()) return false;
    beast::error_code ec;
    // available() reports what the socket holds unread; an error there counts as nothing waiting.
    return stream_->socket().available(ec) > 0 && !ec;
}

void Exchange::run() {
    // Tracking comes first, so close() can cancel the exchange even while it is still connecting.
    key_ = client_->track(shared_from_this());
    if (auto idle = client_->take_idle()) {
        stream_.emplace(std::move(*idle));
        reused_ = true;
        // A reused socket skips resolve and connect and goes straight to writing, through the same
        // handler with no error.
        return on_connect({});
    }
    connect();
}

void Exchange::cancel() { finish(); }

void Exchange::limit_time(std::chrono::milliseconds limit, std::string text) {
    deadline_.emplace(client_->io_);
    deadline_->expires_after(limit);
    // The timer holds the exchange only weakly: a finished one goes at once.
    deadline_->async_wait([weak = weak_from_this(), text = std::move(text)](beast::error_code ec) {
        if (ec) return;
        // If the exchange has already finished, fail_with sees finished_ and does nothing.
        if (auto self = weak.lock()) self->guarded([&] { self->fail_with(text); });
    });
}

void Exchange::read_more() {
    if (finished_) return;
    // The handler holds a shared pointer, keeping the exchange alive until the read completes even
    // though the client holds it only weakly.
    http::async_read_some(*stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->guarded([&] { self->on_read(ec); });
    });
}

void Exchange::complete() {
    if (finished_) return;
    // on_complete runs before finish(), so a subclass may end the exchange itself; finish() then
    // sees finished_ and returns.
    on_complete();
    finish();
}

void Exchange::finish() {
    if (finished_) return;
    finished_ = true;
    shut();
}

void Exchange::finish_keeping_connection() {
    if (finished_) return;
    // The socket goes back to the pool only when this answer was read to its end, the server
    // allows keep-alive and no extra bytes sit in the buffer; otherwise leftover data would be
    // read as the start of the next answer.
    if (!parser_ || !parser_->is_done() || !parser_->keep_alive() || buffer_.size() != 0) return finish();
    finished_ = true;
    if (deadline_) deadline_->cancel();
    client_->untrack(key_);
    // There is no shutdown here: the socket is released from the stream intact, and give_idle may
    // still drop it.
    client_->give_idle(stream_->release_socket());
}

void Exchange::fail_with(const std::string& text) {
    if (finished_) return;
    finished_ = true;
    // The connection is shut before on_failure runs, so a finish() or fail_with() called from that
    // handler does nothing.
    shut();
    on_failure(text);
}

std::optional<ojson> Exchange::event_message(const SseEvent& event) {
    // An event with no type counts as a message, as does one typed "message"; any other type is
    // skipped without a report.
    if (!event.event.empty() && event.event != "message") return std::nullopt;
    auto message = parse_message(event.data);
    if (!message) {
        client_->report(message.error());
        return std::nullopt;
    }
    return std::move(*message);
}

void Exchange::connect() {
    stream_.emplace(client_->io_);
    // An address literal (the usual 127.0.0.1) needs no resolver round.
    beast::error_code ec;
    // make_address fails on a host name, which then takes the resolver path below.
    auto address = asio::ip::make_address(client_->url_.host, ec);
    if (!ec) {
        auto port = static_cast<unsigned short>(std::stoul(client_->url_.port));
        // This timeout covers the connect only; on_connect clears it with expires_never before
        // writing.
        stream_->expires_after(client_->limits_.connect_timeout);
        stream_->async_connect(tcp::endpoint(address, port), [self = shared_from_this()](beast::error_code ec) {
            self->guarded([&] { self->on_connect(ec); });
        });
        return;
    }
    resolver_.async_resolve(client_->url_.host, client_->url_.port,
                            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type r) {
                                self->guarded([&] { self->on_resolve(ec, std::move(r)); });
                            });
}

void Exchange::shut() {
    beast::error_code ec;
    if (deadline_) deadline_->cancel();
    resolver_.cancel();
    if (stream_) {
        stream_->socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_->close();
    }
    client_->untrack(key_);
}

bool Exchange::retry_on_new_connection(const beast::error_code& ec) {
    // Only a reused socket is retried, and only once, because reused_ is cleared before
    // reconnecting.
    if (!reused_) return false;
    if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
        ec != asio::error::broken_pipe)
        return false;
    reused_ = false;
    beast::error_code ignored;
    stream_->socket().close(ignored);
    // Buffer and parser are reset so nothing from the dead connection mixes into the new answer;
    // the request is kept and written again after connecting.
    buffer_.clear();
    parser_.reset();
    connect();
    return true;
}

void Exchange::on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
    if (finished_) return;
    if (ec) {
        // connect_failed_ lets PostExchange report the message as lost for want of a connection.
        connect_failed_ = true;
        return fail_with("could not resolve " + client_->url_.host + ": " + ec.message());
    }
    stream_->expires_after(client_->limits_.connect_timeout);
    stream_->async_connect(results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
        self->guarded([&] { self->on_connect(ec); });
    });
}

void Exchange::on_connect(beast::error_code ec) {
    if (finished_) return;
    if (ec) {
        connect_failed_ = true;
        return fail_with("could not connect to " + where() + ": " + ec.message());
    }
    // A kept-alive connection was checked when it was opened.
    if (!reused_ && client_->owners_) {
        // When the check refuses the program listening on that port, the exchange fails before any
        // byte of the request is sent.
        if (auto refused = foreign_listener(stream_->socket(), client_->owners_)) return fail_with(*refused);
    }
    stream_->socket().set_option(tcp::no_delay(true), ec);
    // The connect timeout must not cut off a long answer; total time is bounded only through
    // limit_time.
    stream_->expires_never();
    http::async_write(*stream_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->guarded([&] { self->on_write(ec); });
    });
}

void Exchange::on_write(beast::error_code ec) {
    if (finished_) return;
    if (ec && retry_on_new_connection(ec)) return;
    if (ec) return fail_with("could not send to " + where() + ": " + ec.message());
    // Each write gets a new parser, since one Beast parser reads a single message.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(client_->limits_.max_header_bytes));
    // Without this, Beast's default body limit would reject large answers.
    parser_->body_limit(boost::none);  // each kind of answer applies its own limit
    http::async_read_header(*stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->guarded([&] { self->on_header(ec); });
    });
}

void Exchange::on_header(beast::error_code ec) {
    if (finished_) return;
    if (ec && retry_on_new_connection(ec)) return;
    if (ec) return fail_with("no answer from " + where() + ": " + ec.message());
    on_head();
}

void Exchange::on_read(beast::error_code ec) {
    if (finished_) return;
    // Parsed body bytes are swapped out, so the parser's body string starts empty again and holds
    // at most what one read brought.
    std::string& body = parser_->get().body();
    if (!body.empty()) {
        std::string piece;
        piece.swap(body);
        on_body(piece);
        // on_body may end the exchange, for instance once an event-stream answer has arrived; then
        // nothing more is read.
        if (finished_) return;
    }
    if (ec) {
        // Pieces passed to on_body before the close stay passed on; only the missing rest becomes
        // the failure.
        if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof)
            return fail_with("connection to " + where() + " closed before the answer was complete");
        return fail_with("reading from " + where() + " failed: " + ec.message());
    }
    if (parser_->is_done()) return complete();
    read_more();
}

}  // namespace orvyne::service::bridge::detail
