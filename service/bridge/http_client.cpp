/*
 * Implements the client object that every exchange calls back into. send() builds a POST and hands
 * it to a PostExchange, and open_get_stream() builds the GET and a GetStream; both register
 * through track(), so close() can cancel whatever is still live. The session id is shared state:
 * take_session_id() sets it from an answer's head, forget_session() drops it after a 404, and each
 * new request copies the current value into its header and into its exchange. Idle kept-alive
 * sockets pass between exchanges through take_idle() and give_idle(). Once close() has run,
 * closed_ makes every entry point return at once.
 */
#include "service/bridge/http_client.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/beast/http.hpp>

#include "common/json_text.h"
#include "service/bridge/get_stream.h"
#include "service/bridge/post_exchange.h"

namespace orvyne::service::bridge {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

StreamableHttpClient::StreamableHttpClient(asio::io_context& io, EndpointUrl url, HttpClientLimits limits,
                                           OwnerLookup owners)
    : io_(io), url_(std::move(url)), limits_(limits), owners_(std::move(owners)), reconnect_timer_(io) {}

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
    // The id sent is also handed to the exchange, so a 404 can later drop exactly this id and not
    // one a later answer has set.
    if (session_id_) req.set("mcp-session-id", *session_id_);
    req.body() = dump_text(message);
    req.prepare_payload();
    auto ex = std::make_shared<detail::PostExchange>(shared_from_this(), std::move(req), std::move(message),
                                                     session_id_, std::move(done));
    // The deadline is armed before run(), as limit_time requires.
    ex->limit_time(limits_.answer_timeout, std::string(kNoAnswerText));
    ex->run();
}

std::size_t StreamableHttpClient::replies_arriving() const {
    std::size_t n = 0;
    for (const auto& [key, weak] : live_)
        if (auto exchange = weak.lock(); exchange && exchange->reply_arriving()) ++n;
    return n;
}

void StreamableHttpClient::close() {
    if (closed_) return;
    closed_ = true;
    reconnect_timer_.cancel();
    idle_.clear();
    // The map is moved out first because cancel() reaches untrack(), which erases from live_;
    // looping over the moved-out copy keeps those erasures from disturbing the loop.
    auto live = std::move(live_);
    live_.clear();
    for (auto& [key, weak] : live)
        if (auto ex = weak.lock()) ex->cancel();
}

void StreamableHttpClient::take_session_id(std::string_view value) { session_id_ = std::string(value); }

void StreamableHttpClient::forget_session(const std::optional<std::string>& sent) {
    // A newer session id taken meanwhile stays, and a request sent without an id clears nothing.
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
    // Attempt 0 follows a fresh initialized notification, so a reconnect still pending from an
    // earlier stream is dropped rather than opening a second stream later.
    if (attempt == 0) reconnect_timer_.cancel();
    // Only one GET stream lives at a time; the old one is cancelled without its failure handler
    // running.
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
    // With the default of 2, attempts 0 and 1 are rescheduled and attempt 2 ends with a report.
    if (attempt >= limits_.reconnect_max_retries) {
        report("Maximum reconnection attempts (" + std::to_string(limits_.reconnect_max_retries) + ") exceeded.");
        return;
    }
    std::chrono::milliseconds delay;
    if (server_retry_ms) {
        delay = std::chrono::milliseconds(*server_retry_ms);
    } else {
        // With the defaults, attempt 0 waits 1000 ms, attempt 1 waits 1500 ms and attempt 2 would
        // wait 2250 ms, each capped at max_delay.
        double ms = static_cast<double>(limits_.reconnect_initial.count()) * std::pow(limits_.reconnect_grow, attempt);
        delay = std::chrono::milliseconds(static_cast<long long>(std::min(ms, double(limits_.reconnect_max_delay.count()))));
    }
    // The floor applies to the server's retry too: a retry of 0 still waits 250 ms by default.
    reconnect_timer_.expires_after(std::max(delay, limits_.reconnect_min_delay));
    reconnect_timer_.async_wait([self = shared_from_this(), attempt](boost::system::error_code ec) {
        // Cancellation by a new attempt 0 or by close() arrives as an error code and ends the wait
        // silently.
        if (ec || self->closed_) return;
        try {
            // Any exception thrown while opening goes to the error handler, since nothing else
            // would catch it inside this completion handler.
            self->open_get_stream(attempt + 1);
        } catch (const std::exception& e) {
            self->report(std::string("Failed to reconnect SSE stream: ") + e.what());
        }
    });
}

std::optional<tcp::socket> StreamableHttpClient::take_idle() {
    // The socket returned last is taken first; sockets no longer open are discarded on the way.
    while (!idle_.empty()) {
        tcp::socket s = std::move(idle_.back());
        idle_.pop_back();
        if (s.is_open()) return s;
    }
    return std::nullopt;
}

void StreamableHttpClient::give_idle(tcp::socket socket) {
    // After close() nothing is pooled again, since close() has already emptied the pool.
    if (closed_ || idle_.size() >= limits_.max_idle_connections) return;  // the socket closes here
    idle_.push_back(std::move(socket));
}

std::uint64_t StreamableHttpClient::track(std::shared_ptr<detail::Exchange> exchange) {
    // Keys start at 1, so an exchange that never ran keeps key 0, which matches no entry.
    auto key = ++next_key_;
    live_.emplace(key, exchange);
    return key;
}

void StreamableHttpClient::untrack(std::uint64_t key) { live_.erase(key); }

}  // namespace orvyne::service::bridge
