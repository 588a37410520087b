// One message POSTed to the endpoint; its answer (JSON or an event stream)
// passed on message by message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/bridge/http_exchange.h"
#include "service/bridge/sse_parser.h"

namespace orvyne::service::bridge::detail {

// Handles one POSTed message as an Exchange by overriding its head, body, completion, failure and
// reply_arriving hooks; the rest of the exchange stays with the base class.
class PostExchange final : public Exchange {
public:
    PostExchange(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req, ojson message,
                 std::optional<std::string> session_sent, StreamableHttpClient::SendDone done);

private:
    enum class Mode { error_body, json, sse };

    void on_head() override;
    void on_body(std::string_view bytes) override;
    void on_complete() override;
    void on_failure(const std::string& text) override;
    bool reply_arriving() const override;

    void succeed();
    void fail_post(const std::string& text);
    void report_failure(const std::string& text);

    ojson message_;
    std::optional<std::string> session_sent_;
    // Receives a Result<void> and a Lost value, as the bridge's send handlers show; lost_ starts
    // at no.
    StreamableHttpClient::SendDone done_;
    // Reads the body when it is an event stream. Once a feed fails, the stream should be dropped.
    SseParser sse_;
    // Starts as json.
    Mode mode_ = Mode::json;
    std::string body_;
    bool is_request_ = false;
    bool is_initialized_ = false;
    StreamableHttpClient::Lost lost_ = StreamableHttpClient::Lost::no;
};

}  // namespace orvyne::service::bridge::detail
