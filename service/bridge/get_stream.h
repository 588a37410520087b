// The GET event stream that carries what the server sends unasked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/bridge/http_exchange.h"
#include "service/bridge/sse_parser.h"

namespace orvyne::service::bridge::detail {

class GetStream final : public Exchange {
public:
    GetStream(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req, int attempt,
              std::optional<std::string> session_sent);

    void stop() { cancel(); }

private:
    void on_head() override;
    void on_body(std::string_view bytes) override;
    void on_complete() override;
    void on_failure(const std::string& text) override;

    // A stream that brought messages was worth having: the next one counts
    // afresh. One that ended empty counts as a failed attempt, so a server
    // that keeps ending it at once is not asked again and again.
    int attempts_so_far() const;

    int attempt_;
    std::optional<std::string> session_sent_;
    SseParser sse_;
    bool opened_ = false;
    bool delivered_ = false;
};

}  // namespace orvyne::service::bridge::detail
