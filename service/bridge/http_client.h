// The client side of MCP's Streamable HTTP transport, as the bridge needs it:
// every message a POST (several may be in flight, each on its own
// connection; finished connections are kept alive for later ones), the
// session id taken from Mcp-Session-Id and sent back, JSON or event-stream
// answers passed on message by message, and the server's GET event stream
// opened once the initialized notification has been accepted. Nothing is sent
// to a loopback port held by another user's program: each new connection's
// listener is checked first. The requests
// themselves are detail::PostExchange and detail::GetStream.
// Runs on the caller's io_context; not thread-safe, like everything on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/result.h"
#include "service/bridge/endpoint_url.h"
#include "service/bridge/jsonrpc_message.h"
#include "service/io/socket_owners.h"

namespace orvyne::service::bridge {

// A POST whose answer has not arrived whole by then is given up: the
// endpoint hangs, and the client must hear so rather than wait forever.
// Longer than any tool takes on the largest data set.
constexpr std::chrono::minutes kAnswerTimeout{5};
// The text of that failure.
constexpr std::string_view kNoAnswerText = "no answer from the endpoint";

struct HttpClientLimits {
    std::size_t max_header_bytes = 64 * 1024;
    std::size_t max_body_bytes = 256 * 1024 * 1024;   // one JSON answer
    std::size_t max_event_bytes = 256 * 1024 * 1024;  // one event-stream event
    std::size_t max_error_body_bytes = 64 * 1024;     // quoted in failure texts
    std::chrono::milliseconds connect_timeout{10000};
    // From the start of a POST to the end of its answer; its connection is
    // closed then.
    std::chrono::milliseconds answer_timeout = kAnswerTimeout;
    std::size_t max_idle_connections = 8;  // kept alive for later requests
    // The GET stream is reopened after it ends, waiting first
    // initial * grow^attempt (or the server's "retry"), at most max_delay and
    // at least min_delay, whatever the server asks. A reopening counts as an
    // attempt when the stream before it failed to open or ended without
    // bringing a message; after max_retries such attempts in a row it stays
    // closed until the next initialized notification.
    std::chrono::milliseconds reconnect_min_delay{250};
    std::chrono::milliseconds reconnect_initial{1000};
    double reconnect_grow = 1.5;
    std::chrono::milliseconds reconnect_max_delay{30000};
    int reconnect_max_retries = 2;
};

namespace detail {
class Exchange;
class PostExchange;
class GetStream;
}  // namespace detail

class StreamableHttpClient : public std::enable_shared_from_this<StreamableHttpClient> {
public:
    using MessageHandler = std::function<void(const ojson& message)>;
    using ErrorHandler = std::function<void(const std::string& error_text)>;
    // Why a message was not delivered, for callers that recover: the
    // endpoint no longer knows the session the message carried (404), or
    // nothing accepted the connection (the service is down or restarting).
    enum class Lost { no, session, connection };
    using SendDone = std::function<void(Result<void> delivered, Lost lost)>;

    StreamableHttpClient(boost::asio::io_context& io, EndpointUrl url, HttpClientLimits limits = {},
                         OwnerLookup owners = system_owner_lookup());
    ~StreamableHttpClient();

    // on_message gets every message the endpoint sends, in arrival order;
    // on_error every failure of the HTTP side (a failed POST included).
    void start(MessageHandler on_message, ErrorHandler on_error);

    // Sends one message at once, without waiting for earlier ones. `done`
    // runs once: success when the endpoint has accepted the message (and, for
    // a request, its answer has been passed on), or the failure text and
    // what was lost.
    void send(ojson message, SendDone done);

    // Cancels everything in flight; no handler runs afterwards.
    void close();

    // Requests in flight whose reply has begun to arrive (see
    // detail::Exchange::reply_arriving): what close() would lose of the
    // client's replies.
    std::size_t replies_arriving() const;

    const std::optional<std::string>& session_id() const { return session_id_; }
    // Stops sending the current session id, so the next initialize opens a
    // new session.
    void reset_session() { session_id_.reset(); }

private:
    friend class detail::Exchange;
    friend class detail::PostExchange;
    friend class detail::GetStream;

    void take_session_id(std::string_view header_value);
    // A 404 answer to a request that carried `sent`: the endpoint no longer
    // knows that session, so stop sending it.
    void forget_session(const std::optional<std::string>& sent);
    void deliver(const ojson& message);
    void report(const std::string& error_text);
    void open_get_stream(int attempt);
    void schedule_get_reconnect(int attempt, std::optional<unsigned long> server_retry_ms);
    std::optional<boost::asio::ip::tcp::socket> take_idle();
    void give_idle(boost::asio::ip::tcp::socket socket);
    std::uint64_t track(std::shared_ptr<detail::Exchange> exchange);
    void untrack(std::uint64_t key);

    boost::asio::io_context& io_;
    EndpointUrl url_;
    HttpClientLimits limits_;
    OwnerLookup owners_;
    MessageHandler on_message_;
    ErrorHandler on_error_;
    std::optional<std::string> session_id_;
    std::map<std::uint64_t, std::weak_ptr<detail::Exchange>> live_;
    std::vector<boost::asio::ip::tcp::socket> idle_;
    std::uint64_t next_key_ = 0;
    std::weak_ptr<detail::GetStream> get_stream_;
    boost::asio::steady_timer reconnect_timer_;
    bool closed_ = false;
};

}  // namespace orvyne::service::bridge
