// HTTP requests and answers as plain values, so routing and the MCP transport
// can be exercised without sockets. The server turns wire messages into these
// and back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_pieces.h"

namespace orvyne::service::endpoint {

struct HttpRequest {
    std::string method;  // as received, e.g. "POST"
    std::string target;  // as received, query string included
    // Lower-case names in order of first appearance; repeated headers are
    // joined with ", " as one value.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    void add_header(std::string name, std::string_view value);
    std::optional<std::string> header(std::string_view lower_name) const;
};

// An open server-to-client event stream. The server side that owns the socket
// attaches a closer; the MCP side asks it to close and learns when it ended,
// whichever side ended it.
class EventStream {
public:
    // Each handler is called once when the stream has ended (client gone or
    // closed by us), in the order added.
    void on_end(std::function<void()> handler) { on_end_.push_back(std::move(handler)); }

    // Connection side: how to end the stream on the wire.
    void attach(std::function<void()> closer) { closer_ = std::move(closer); }

    // Asks the stream to end. Without an attached connection it ends at once.
    void close();

    // Connection side: the stream is over.
    void ended();

    bool is_ended() const { return ended_; }

private:
    std::vector<std::function<void()>> on_end_;
    std::function<void()> closer_;
    bool close_requested_ = false;
    bool ended_ = false;
};

struct HttpResponse {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A large body in pieces that share prepared bytes; sent instead of
    // `body` when not empty.
    TextPieces pieces;
    // Set for an event stream: the head goes out, the body stays open.
    std::shared_ptr<EventStream> stream;
    // Held until the answer has been sent or dropped (what it is charged
    // with in the answer budget).
    std::shared_ptr<const void> hold;

    std::optional<std::string> header(std::string_view name) const;
};

// True for "application/json", any case, parameters such as charset allowed.
bool is_json_content_type(const std::optional<std::string>& content_type);

// {"jsonrpc":"2.0","error":{"code":..,"message":..},"id":null} as an answer
// with Content-Type "application/json" (jsonrpc::make_refusal); the codes are
// jsonrpc's constants.
HttpResponse json_rpc_error(unsigned status, int code, std::string_view message);

// The answer to a failure inside the service: 500 without Content-Type, the
// body {"error":what}.
HttpResponse server_error(std::string_view what);

}  // namespace orvyne::service::endpoint
