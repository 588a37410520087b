// One HTTP request of the Streamable HTTP client and its answer: the common
// part of a POSTed message and of the GET event stream.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "service/bridge/http_client.h"
#include "service/bridge/sse_parser.h"

namespace orvyne::service::bridge::detail {

namespace http = boost::beast::http;

// On an idle kept-alive connection when there is one, else on a new one
// (resolve, connect); then write, read the head, and the body piece by piece
// as it arrives. Subclasses decide what the answer means. Pending operations
// hold the exchange; the client keeps only a weak reference to cancel it.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req);
    virtual ~Exchange() = default;

    void run();

    // Fails the exchange with `text` unless it has finished within `limit`
    // from now. Call before run().
    void limit_time(std::chrono::milliseconds limit, std::string text);

    // Abandons the exchange without calling any handler: it ends as finish()
    // ends it, the connection dropped.
    void cancel();

    // Some of a reply for the client has come in (or waits unread in the
    // connection) and the reply is not passed on yet: abandoning the
    // exchange now loses it.
    virtual bool reply_arriving() const { return false; }

protected:
    virtual void on_head() = 0;
    virtual void on_body(std::string_view bytes) = 0;
    virtual void on_complete() = 0;
    virtual void on_failure(const std::string& text) = 0;

    http::response_parser<http::string_body>& parser() { return *parser_; }
    StreamableHttpClient& client() { return *client_; }
    const HttpClientLimits& client_limits() const { return client_->limits_; }
    bool finished() const { return finished_; }
    const http::request<http::string_body>& request() const { return req_; }
    // No connection could be made (refused, unreachable, timed out).
    bool connect_failed() const { return connect_failed_; }
    // The head of the answer has been read.
    bool head_read() const { return parser_ && parser_->is_header_done(); }
    // Bytes of the answer received and not yet parsed, here or still in
    // the connection.
    bool bytes_unparsed() const;

    void read_more();

    // The answer is whole: let the exchange act on it, then end it.
    void complete();

    // Ends the exchange; the connection is dropped.
    void finish();

    // Ends the exchange; a connection whose answer was read whole and that
    // the server keeps alive serves a later request.
    void finish_keeping_connection();

    void fail_with(const std::string& text);

    // The JSON-RPC message an event-stream event carries. Events of another
    // type give nullopt; so does one whose data is no message, after it has
    // been reported.
    std::optional<ojson> event_message(const SseEvent& event);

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
    void connect();
    void shut();
    // The server may have closed a kept-alive connection just as we reused
    // it: nothing of the request was processed, so it goes out again once on
    // a new connection.
    bool retry_on_new_connection(const boost::beast::error_code& ec);
    std::string where() const { return client_->url_.host_header; }

    void on_resolve(boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results);
    void on_connect(boost::beast::error_code ec);
    void on_write(boost::beast::error_code ec);
    void on_header(boost::beast::error_code ec);
    void on_read(boost::beast::error_code ec);

    std::shared_ptr<StreamableHttpClient> client_;
    boost::asio::ip::tcp::resolver resolver_;
    std::optional<boost::beast::tcp_stream> stream_;
    http::request<http::string_body> req_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::string_body>> parser_;
    std::optional<boost::asio::steady_timer> deadline_;
    std::uint64_t key_ = 0;
    bool finished_ = false;
    bool reused_ = false;
    bool connect_failed_ = false;
};

}  // namespace orvyne::service::bridge::detail
