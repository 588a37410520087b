// JSON-RPC 2.0 as MCP uses it: parsing bodies, telling the four kinds of
// message apart, splitting batches, and building answers. Knows nothing of
// any transport; the HTTP endpoint and the stdio bridge both build on it.
//
// Which error code a transport answers with:
//
//   text that is no JSON at all ........................ parse()          -32700
//   JSON that is no valid message (or an empty batch) .. classify()/split() -32600
//   a valid request for a method the server lacks ...... McpServer::handle -32601
//   a known method with malformed params ............... McpServer::handle -32602
//   a failure inside the server ........................ McpServer::handle -32603
//
// The rules for a valid message are MCP's (stricter than bare JSON-RPC):
//   request       {"jsonrpc":"2.0","id":<id>,"method":<string>[,"params":<object>]}
//   notification  {"jsonrpc":"2.0","method":<string>[,"params":<object>]}
//   response      {"jsonrpc":"2.0","id":<id>,"result":<object>}
//   error         {"jsonrpc":"2.0"[,"id":<id or null>],"error":{"code":<integer>,"message":<string>[,"data":<any>]}}
// where <id> is a string or an integer. No other members are allowed, and
// params must be an object (MCP never sends positional params). An error
// response may carry a null id because servers answer unreadable requests so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvyne::service::mcp::jsonrpc {

using ojson = nlohmann::ordered_json;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// The standard short text for one of the five codes above ("Parse error",
// "Invalid Request", "Method not found", "Invalid params", "Internal error");
// "Server error" for any other code.
std::string_view code_message(int code);

enum class Kind {
    Request,        // has id and method: must be answered
    Notification,   // method without id: never answered
    Response,       // id and result: an answer to something we sent
    ErrorResponse,  // error: an answer to something we sent
};

// Parses a body or line as UTF-8 JSON (one value; an array is a batch).
// Fails with a text starting "Parse error: " that names what went wrong and
// where, e.g. "Parse error: syntax error at byte 12: unexpected '}'".
// Answer such a failure with code kParseError and id null. Invalid UTF-8 and
// an empty text are parse errors too.
Result<ojson> parse(std::string_view text);

// Tells what kind of message `message` is. Fails with a text starting
// "Invalid Request: " naming the first rule broken (e.g. "Invalid Request:
// member \"jsonrpc\" must be \"2.0\""); answer with code kInvalidRequest and
// the id from id_of().
Result<Kind> classify(const ojson& message);

inline bool is_request(const ojson& m) { auto k = classify(m); return k && *k == Kind::Request; }
inline bool is_notification(const ojson& m) { auto k = classify(m); return k && *k == Kind::Notification; }
// Either kind of response (result or error).
inline bool is_response(const ojson& m) {
    auto k = classify(m);
    return k && (*k == Kind::Response || *k == Kind::ErrorResponse);
}

// True for a valid request whose method is "initialize". A batch (array) is
// never an initialize request.
bool is_initialize_request(const ojson& message);

// The message's id when it is an object with a string or integer id, else
// null. Used to address the error answer to a message that failed classify().
ojson id_of(const ojson& message);

// A parsed body split into its messages. `batch` is true when the body was an
// array; the answers to a batch go back as an array (or nothing at all when
// it held no requests), to a single message as a single object.
struct Body {
    std::vector<ojson> messages;
    bool batch = false;
};

// Splits a parsed body. A non-array value becomes a one-message body. An
// empty array fails with "Invalid Request: empty batch" (kInvalidRequest).
// The messages themselves are not checked here: run classify() on each.
Result<Body> split(ojson body);

// Builds the array (batch) or single object to send back for `answers`, the
// non-empty answers to the messages of one body, in message order. nullopt
// when there is nothing to send (only notifications and responses came).
std::optional<ojson> join(std::vector<ojson> answers, bool batch);

// {"jsonrpc":"2.0","id":id,"result":result}
ojson make_result(const ojson& id, ojson result);

// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}} with
// "data" added to the error object when given.
ojson make_error(const ojson& id, int code, std::string_view message,
                 std::optional<ojson> data = std::nullopt);

// {"jsonrpc":"2.0","id":id,"method":method} with "params" when given.
ojson make_request(const ojson& id, std::string_view method,
                   std::optional<ojson> params = std::nullopt);

// {"jsonrpc":"2.0","method":method} with "params" when given.
ojson make_notification(std::string_view method, std::optional<ojson> params = std::nullopt);

// Compact JSON text with non-ASCII characters written as they are. Invalid
// UTF-8 inside strings is replaced by U+FFFD instead of throwing.
std::string dump(const ojson& value);

}  // namespace orvyne::service::mcp::jsonrpc
