// JSON-RPC helpers that only tests need: building a notification, naming a
// standard code, and asking a message's kind as a yes or no.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/mcp/jsonrpc.h"

namespace orvyne::service::mcp::jsonrpc {

// The standard short text for one of the five standard codes ("Parse error",
// "Invalid Request", "Method not found", "Invalid params", "Internal error");
// "Server error" for any other code.
inline std::string_view code_message(int code) {
    switch (code) {
    case kParseError: return "Parse error";
    case kInvalidRequest: return "Invalid Request";
    case kMethodNotFound: return "Method not found";
    case kInvalidParams: return "Invalid params";
    case kInternalError: return "Internal error";
    default: return "Server error";
    }
}

inline bool is_request(const ojson& m) {
    auto k = classify(m);
    return k && *k == Kind::request;
}
inline bool is_notification(const ojson& m) {
    auto k = classify(m);
    return k && *k == Kind::notification;
}
// Either kind of response (result or error).
inline bool is_response(const ojson& m) {
    auto k = classify(m);
    return k && (*k == Kind::response || *k == Kind::error_response);
}

// {"jsonrpc":"2.0","method":method} with "params" when given.
inline ojson make_notification(std::string_view method, std::optional<ojson> params = std::nullopt) {
    ojson m = ojson::object();
    m["jsonrpc"] = "2.0";
    m["method"] = std::string(method);
    if (params) m["params"] = std::move(*params);
    return m;
}

}  // namespace orvyne::service::mcp::jsonrpc
