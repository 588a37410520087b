#include "service/bridge/http_client.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "common/json_depth.h"
#include "service/bridge/sse_parser.h"

namespace orvyne::service::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "text/event-stream; charset=utf-8" -> "text/event-stream"
std::string media_type(std::string_view content_type) {
    auto semi = content_type.find(';');
    std::string_view essence = content_type.substr(0, semi);
    while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
    return lower(essence);
}

// The most telling part of an error answer: the JSON-RPC error message when
// the body is one, else the body itself, else the status text.
std::string describe_status(const http::response_header<>& head, const std::string& body) {
    std::string text = "HTTP " + std::to_string(head.result_int());
    std::string detail;
    try {
        if (!json_depth_within(body)) throw std::invalid_argument("too deep");
        auto j = ojson::parse(body);
        if (j.is_object()) {
            auto e = j.find("error");
            if (e != j.end() && e->is_object() && e->contains("message") && (*e)["message"].is_string())
                detail = (*e)["message"].get<std::string>();
            else if (e != j.end() && e->is_string())
                detail = e->get<std::string>();
        }
    } catch (const std::exception&) {
    }
    if (detail.empty()) {
        detail = body;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' '))
            detail.pop_back();
    }
    if (detail.empty()) detail = std::string(head.reason());
    return detail.empty() ? text : text + " " + detail;
}

}  // namespace

Result<EndpointUrl> parse_endpoint_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);  // absolute: a scheme is required
    if (!parsed) return fail("invalid URL \"" + std::string(url) + "\": " + parsed.error().message());
    boost::urls::url_view u = *parsed;
    if (u.scheme_id() != boost::urls::scheme::http)
        return fail("unsupported URL \"" + std::string(url) + "\": only http URLs are supported");
    if (!u.has_authority() || u.encoded_host().empty())
        return fail("invalid URL \"" + std::string(url) + "\": it names no host");
    EndpointUrl out;
    // Without the brackets of an IPv6 literal, percent-decoded.
    out.host = u.host_address();
    out.port = "80";
    if (u.has_port() && !u.port().empty()) {
        std::string_view digits = u.port();
        unsigned long n = 0;
        for (char c : digits) {
            n = n * 10 + static_cast<unsigned long>(c - '0');  // the grammar allows digits only
            if (n > 65535) break;
        }
        if (n == 0 || n > 65535) return fail("invalid URL \"" + std::string(url) + "\": bad port");
        out.port = std::to_string(n);
    }
    out.target = std::string(u.encoded_target());
    if (out.target.empty() || out.target.front() != '/') out.target.insert(0, "/");
    out.host_header = std::string(u.encoded_host_and_port());
    return out;
}

namespace detail {

// One HTTP request: on an idle kept-alive connection when there is one, else
// on a new one (resolve, connect); then write, read the head, and the body
// piece by piece as it arrives. Subclasses decide what the answer means.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req)
        : client_(std::move(client)), resolver_(client_->io_), req_(std::move(req)) {}
    virtual ~Exchange() = default;

    void run() {
        key_ = client_->track(shared_from_this());
        if (auto idle = client_->take_idle()) {
            stream_.emplace(std::move(*idle));
            reused_ = true;
            return on_connect({});
        }
        connect();
    }

    // Abandons the exchange without calling any handler.
    void cancel() {
        if (finished_) return;
        finished_ = true;
        shut();
    }

protected:
    virtual void on_head() = 0;
    virtual void on_body(std::string_view bytes) = 0;
    virtual void on_complete() = 0;
    virtual void on_failure(const std::string& text) = 0;

    http::response_parser<http::string_body>& parser() { return *parser_; }
    StreamableHttpClient& client() { return *client_; }
    bool finished() const { return finished_; }
    const http::request<http::string_body>& request() const { return req_; }
    // No connection could be made (refused, unreachable, timed out).
    bool connect_failed() const { return connect_failed_; }

    void read_more() {
        if (finished_) return;
        http::async_read_some(*stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->guarded([&] { self->on_read(ec); });
        });
    }

    // The answer is whole: let the exchange act on it, then end it.
    void complete() {
        if (finished_) return;
        on_complete();
        finish();
    }

    // Ends the exchange; the connection is dropped.
    void finish() {
        if (finished_) return;
        finished_ = true;
        shut();
    }

    // Ends the exchange; a connection whose answer was read whole and that
    // the server keeps alive serves a later request.
    void finish_keeping_connection() {
        if (finished_) return;
        if (!parser_ || !parser_->is_done() || !parser_->keep_alive() || buffer_.size() != 0) return finish();
        finished_ = true;
        client_->untrack(key_);
        client_->give_idle(stream_->release_socket());
    }

    void fail_with(const std::string& text) {
        if (finished_) return;
        finished_ = true;
        shut();
        on_failure(text);
    }

    // No exception leaves a completion handler: one becomes this exchange's
    // failure.
    template <class F>
    void guarded(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            try {
                fail_with(std::string("internal error: ") + e.what());
            } catch (const std::exception&) {
            }
        }
    }

private:
    void connect() {
        stream_.emplace(client_->io_);
        // An address literal (the usual 127.0.0.1) needs no resolver round.
        beast::error_code ec;
        auto address = asio::ip::make_address(client_->url_.host, ec);
        if (!ec) {
            auto port = static_cast<unsigned short>(std::stoul(client_->url_.port));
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

    void shut() {
        beast::error_code ec;
        resolver_.cancel();
        if (stream_) {
            stream_->socket().shutdown(tcp::socket::shutdown_both, ec);
            stream_->close();
        }
        client_->untrack(key_);
    }

    // The server may have closed a kept-alive connection just as we reused
    // it: nothing of the request was processed, so it goes out again once on
    // a new connection.
    bool retry_on_new_connection(const beast::error_code& ec) {
        if (!reused_) return false;
        if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset &&
            ec != asio::error::broken_pipe)
            return false;
        reused_ = false;
        beast::error_code ignored;
        stream_->socket().close(ignored);
        buffer_.clear();
        parser_.reset();
        connect();
        return true;
    }

    std::string where() const { return client_->url_.host_header; }

    void on_resolve(beast::error_code ec, tcp::resolver::results_type results) {
        if (finished_) return;
        if (ec) {
            connect_failed_ = true;
            return fail_with("could not resolve " + client_->url_.host + ": " + ec.message());
        }
        stream_->expires_after(client_->limits_.connect_timeout);
        stream_->async_connect(results, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
            self->guarded([&] { self->on_connect(ec); });
        });
    }

    void on_connect(beast::error_code ec) {
        if (finished_) return;
        if (ec) {
            connect_failed_ = true;
            return fail_with("could not connect to " + where() + ": " + ec.message());
        }
        stream_->socket().set_option(tcp::no_delay(true), ec);
        stream_->expires_never();
        http::async_write(*stream_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->guarded([&] { self->on_write(ec); });
        });
    }

    void on_write(beast::error_code ec) {
        if (finished_) return;
        if (ec && retry_on_new_connection(ec)) return;
        if (ec) return fail_with("could not send to " + where() + ": " + ec.message());
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(client_->limits_.max_header_bytes));
        parser_->body_limit(boost::none);  // each kind of answer applies its own limit
        http::async_read_header(*stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->guarded([&] { self->on_header(ec); });
        });
    }

    void on_header(beast::error_code ec) {
        if (finished_) return;
        if (ec && retry_on_new_connection(ec)) return;
        if (ec) return fail_with("no answer from " + where() + ": " + ec.message());
        on_head();
    }

    void on_read(beast::error_code ec) {
        if (finished_) return;
        std::string& body = parser_->get().body();
        if (!body.empty()) {
            std::string piece;
            piece.swap(body);
            on_body(piece);
            if (finished_) return;
        }
        if (ec) {
            if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof)
                return fail_with("connection to " + where() + " closed before the answer was complete");
            return fail_with("reading from " + where() + " failed: " + ec.message());
        }
        if (parser_->is_done()) return complete();
        read_more();
    }

    std::shared_ptr<StreamableHttpClient> client_;
    tcp::resolver resolver_;
    std::optional<beast::tcp_stream> stream_;
    http::request<http::string_body> req_;
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::string_body>> parser_;
    std::uint64_t key_ = 0;
    bool finished_ = false;
    bool reused_ = false;
    bool connect_failed_ = false;
};

// One message POSTed; its answer passed on.
class PostExchange final : public Exchange {
public:
    PostExchange(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req, ojson message,
                 std::optional<std::string> session_sent, StreamableHttpClient::SendDone done)
        : Exchange(std::move(client), std::move(req)),
          message_(std::move(message)),
          session_sent_(std::move(session_sent)),
          done_(std::move(done)),
          sse_(client_limits().max_event_bytes) {
        auto kind = check_message(message_);
        is_request_ = kind && *kind == MessageKind::request;
        is_initialized_ = kind && *kind == MessageKind::notification && message_["method"] == "notifications/initialized";
    }

private:
    enum class Mode { error_body, json, sse };

    const HttpClientLimits& client_limits() { return client().limits_; }

    void on_head() override {
        const auto& head = parser().get();
        if (auto sid = head.find("mcp-session-id"); sid != head.end() && !sid->value().empty())
            client().take_session_id(sid->value());
        int status = head.result_int();
        if (status < 200 || status > 299) {
            if (status == 404) {
                client().forget_session(session_sent_);
                if (session_sent_) lost_ = StreamableHttpClient::Lost::session;
            }
            mode_ = Mode::error_body;
            if (parser().is_done()) return complete();
            return read_more();
        }
        if (status == 202) {
            succeed();
            if (is_initialized_) client().open_get_stream(0);
            return;
        }
        if (!is_request_) return succeed();  // nothing is expected back
        auto ct = head.find(http::field::content_type);
        std::string type = ct == head.end() ? std::string() : media_type(ct->value());
        if (type == "text/event-stream") {
            mode_ = Mode::sse;
        } else if (type == "application/json") {
            mode_ = Mode::json;
            if (auto len = parser().content_length(); len && *len > client_limits().max_body_bytes)
                return fail_post("answer of " + std::to_string(*len) + " bytes is over the limit of " +
                                 std::to_string(client_limits().max_body_bytes));
        } else {
            return fail_post("Unexpected content type: " +
                             (ct == head.end() ? std::string("null") : std::string(ct->value())));
        }
        if (parser().is_done()) return complete();
        read_more();
    }

    void on_body(std::string_view bytes) override {
        switch (mode_) {
        case Mode::error_body: {
            auto room = client_limits().max_error_body_bytes - std::min(body_.size(), client_limits().max_error_body_bytes);
            body_.append(bytes.substr(0, room));
            if (body_.size() >= client_limits().max_error_body_bytes) complete();
            return;
        }
        case Mode::json:
            if (body_.size() + bytes.size() > client_limits().max_body_bytes)
                return fail_post("answer is over the limit of " + std::to_string(client_limits().max_body_bytes) + " bytes");
            body_.append(bytes);
            return;
        case Mode::sse: {
            auto events = sse_.feed(bytes);
            if (!events) return fail_post(events.error());
            for (auto& ev : *events) {
                if (!ev.event.empty() && ev.event != "message") continue;
                auto msg = parse_message(ev.data);
                if (!msg) {
                    client().report(msg.error());
                    continue;
                }
                bool answers_us = is_request_ && msg->contains("id") && (*msg)["id"] == message_["id"] &&
                                  (msg->contains("result") || msg->contains("error"));
                client().deliver(*msg);
                if (finished()) return;
                if (answers_us) {
                    // The answer is in; what else the stream might carry was
                    // for this request only, so the connection can go.
                    succeed();
                    return;
                }
            }
            return;
        }
        }
    }

    void on_complete() override {
        switch (mode_) {
        case Mode::error_body:
            return fail_post(describe_status(parser().get(), body_));
        case Mode::json: {
            auto messages = parse_messages(body_);
            if (!messages) return fail_post(messages.error());
            for (const auto& m : *messages) client().deliver(m);
            return succeed();
        }
        case Mode::sse:
            return fail_post("the event stream ended before the answer");
        }
    }

    void on_failure(const std::string& text) override { report_failure(text); }

    void succeed() {
        if (!done_) return;
        auto done = std::move(done_);
        done_ = nullptr;
        finish_keeping_connection();
        done(success(), StreamableHttpClient::Lost::no);
    }

    void fail_post(const std::string& text) {
        if (!done_) return;
        fail_with(text);  // calls on_failure
    }

    void report_failure(const std::string& text) {
        if (!done_) return;
        auto done = std::move(done_);
        done_ = nullptr;
        std::string full = "Error POSTing to endpoint: " + text;
        client().report(full);
        if (connect_failed()) lost_ = StreamableHttpClient::Lost::connection;
        done(fail(full), lost_);
    }

    ojson message_;
    std::optional<std::string> session_sent_;
    StreamableHttpClient::SendDone done_;
    SseParser sse_;
    Mode mode_ = Mode::json;
    std::string body_;
    bool is_request_ = false;
    bool is_initialized_ = false;
    StreamableHttpClient::Lost lost_ = StreamableHttpClient::Lost::no;
};

// The GET event stream that carries what the server sends unasked.
class GetStream final : public Exchange {
public:
    GetStream(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req, int attempt,
              std::optional<std::string> session_sent)
        : Exchange(std::move(client), std::move(req)),
          attempt_(attempt),
          session_sent_(std::move(session_sent)),
          sse_(client_limits().max_event_bytes) {}

    void stop() { cancel(); }

private:
    const HttpClientLimits& client_limits() { return client().limits_; }

    void on_head() override {
        const auto& head = parser().get();
        int status = head.result_int();
        if (status == 405) return finish();  // the server offers no such stream
        if (status < 200 || status > 299) {
            if (status == 404) client().forget_session(session_sent_);
            return fail_with("Failed to open SSE stream: HTTP " + std::to_string(status) + " " + std::string(head.reason()));
        }
        opened_ = true;
        if (parser().is_done()) return complete();
        read_more();
    }

    void on_body(std::string_view bytes) override {
        auto events = sse_.feed(bytes);
        if (!events) return fail_with("SSE stream disconnected: " + events.error());
        for (auto& ev : *events) {
            if (!ev.event.empty() && ev.event != "message") continue;
            auto msg = parse_message(ev.data);
            if (!msg) {
                client().report(msg.error());
                continue;
            }
            delivered_ = true;
            client().deliver(*msg);
            if (finished()) return;
        }
    }

    // A stream that brought messages was worth having: the next one counts
    // afresh. One that ended empty counts as a failed attempt, so a server
    // that keeps ending it at once is not asked again and again.
    int attempts_so_far() const { return delivered_ ? 0 : attempt_; }

    void on_complete() override { client().schedule_get_reconnect(attempts_so_far(), sse_.retry_ms()); }

    void on_failure(const std::string& text) override {
        if (opened_) {
            client().report("SSE stream disconnected: " + text);
            client().schedule_get_reconnect(attempts_so_far(), sse_.retry_ms());
        } else {
            client().report(attempt_ == 0 ? text : "Failed to reconnect SSE stream: " + text);
            if (attempt_ > 0) client().schedule_get_reconnect(attempt_, sse_.retry_ms());
        }
    }

    int attempt_;
    std::optional<std::string> session_sent_;
    SseParser sse_;
    bool opened_ = false;
    bool delivered_ = false;
};

}  // namespace detail

StreamableHttpClient::StreamableHttpClient(asio::io_context& io, EndpointUrl url, HttpClientLimits limits)
    : io_(io), url_(std::move(url)), limits_(limits), reconnect_timer_(io) {}

StreamableHttpClient::~StreamableHttpClient() = default;

void StreamableHttpClient::start(MessageHandler on_message, ErrorHandler on_error) {
    on_message_ = std::move(on_message);
    on_error_ = std::move(on_error);
}

void StreamableHttpClient::send(ojson message, SendDone done) {
    if (closed_) return;
    http::request<http::string_body> req{http::verb::post, url_.target, 11};
    req.set(http::field::host, url_.host_header);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
    if (session_id_) req.set("mcp-session-id", *session_id_);
    req.body() = message.dump(-1, ' ', false, ojson::error_handler_t::replace);
    req.prepare_payload();
    auto ex = std::make_shared<detail::PostExchange>(shared_from_this(), std::move(req), std::move(message), session_id_,
                                                     std::move(done));
    ex->run();
}

void StreamableHttpClient::close() {
    if (closed_) return;
    closed_ = true;
    reconnect_timer_.cancel();
    idle_.clear();
    auto live = std::move(live_);
    live_.clear();
    for (auto& [key, weak] : live)
        if (auto ex = weak.lock()) ex->cancel();
}

void StreamableHttpClient::take_session_id(std::string_view value) { session_id_ = std::string(value); }

void StreamableHttpClient::forget_session(const std::optional<std::string>& sent) {
    if (sent && session_id_ == sent) session_id_.reset();
}

void StreamableHttpClient::deliver(const ojson& message) {
    if (closed_ || !on_message_) return;
    on_message_(message);
}

void StreamableHttpClient::report(const std::string& error_text) {
    if (closed_ || !on_error_) return;
    on_error_(error_text);
}

void StreamableHttpClient::open_get_stream(int attempt) {
    if (closed_) return;
    if (attempt == 0) reconnect_timer_.cancel();
    if (auto old = get_stream_.lock()) old->stop();
    http::request<http::string_body> req{http::verb::get, url_.target, 11};
    req.set(http::field::host, url_.host_header);
    req.set(http::field::accept, "text/event-stream");
    if (session_id_) req.set("mcp-session-id", *session_id_);
    auto stream = std::make_shared<detail::GetStream>(shared_from_this(), std::move(req), attempt, session_id_);
    get_stream_ = stream;
    stream->run();
}

void StreamableHttpClient::schedule_get_reconnect(int attempt, std::optional<unsigned long> server_retry_ms) {
    if (closed_) return;
    if (attempt >= limits_.reconnect_max_retries) {
        report("Maximum reconnection attempts (" + std::to_string(limits_.reconnect_max_retries) + ") exceeded.");
        return;
    }
    std::chrono::milliseconds delay;
    if (server_retry_ms) {
        delay = std::chrono::milliseconds(*server_retry_ms);
    } else {
        double ms = static_cast<double>(limits_.reconnect_initial.count()) * std::pow(limits_.reconnect_grow, attempt);
        delay = std::chrono::milliseconds(static_cast<long long>(std::min(ms, double(limits_.reconnect_max_delay.count()))));
    }
    reconnect_timer_.expires_after(std::max(delay, limits_.reconnect_min_delay));
    reconnect_timer_.async_wait([self = shared_from_this(), attempt](boost::system::error_code ec) {
        if (ec || self->closed_) return;
        try {
            self->open_get_stream(attempt + 1);
        } catch (const std::exception& e) {
            self->report(std::string("Failed to reconnect SSE stream: ") + e.what());
        }
    });
}

std::optional<tcp::socket> StreamableHttpClient::take_idle() {
    while (!idle_.empty()) {
        tcp::socket s = std::move(idle_.back());
        idle_.pop_back();
        if (s.is_open()) return s;
    }
    return std::nullopt;
}

void StreamableHttpClient::give_idle(tcp::socket socket) {
    if (closed_ || idle_.size() >= limits_.max_idle_connections) return;  // the socket closes here
    idle_.push_back(std::move(socket));
}

std::uint64_t StreamableHttpClient::track(std::shared_ptr<detail::Exchange> exchange) {
    auto key = ++next_key_;
    live_.emplace(key, exchange);
    return key;
}

void StreamableHttpClient::untrack(std::uint64_t key) { live_.erase(key); }

}  // namespace orvyne::service::bridge
