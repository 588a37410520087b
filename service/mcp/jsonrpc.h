// JSON-RPC 2.0 as MCP uses it: the one rule that tells the kinds of message
// apart, the error codes, the protocol revisions, and building answers.
// Knows nothing of any transport; the HTTP endpoint, the protocol server and
// the stdio bridge all judge messages by classify() below.
//
// The rules for a valid message are MCP's (stricter than bare JSON-RPC):
//   request       {"jsonrpc":"2.0","id":<id>,"method":<string>[,"params":<object>]}
//   notification  {"jsonrpc":"2.0","method":<string>[,"params":<object>]}
//   response      {"jsonrpc":"2.0","id":<id>,"result":<object>}
//   error         {"jsonrpc":"2.0"[,"id":<id or null>],"error":{"code":<integer>,"message":<string>[,"data":<any>]}}
// where <id> is a string or an integer (a number without a fraction, so 2.0
// counts). No other members are allowed, and params must be an object (MCP
// never sends positional params). An error response may carry a null id
// because servers answer unreadable requests so.
//
// What each side answers when a message goes wrong:
//
//   HTTP endpoint (service/endpoint/), as HTTP 4xx with a null id:
//     body empty or no JSON ................................ 400  -32700 "Parse error: Invalid JSON"
//     a message of the body breaks the rules above ......... 400  -32700 "Parse error: Invalid JSON-RPC message"
//     batch too long, or initialize twice or in a batch .... 400  -32600 "Invalid Request: ..."
//     no session, or one not in the table (any more) ....... 400/404 -32000 "Bad Request: ..."
//     refused Host/Origin, headers, size or HTTP method .... 4xx  -32000 (kServerError)
//     a request that reaches a session already closed ...... 404  -32001 (kSessionNotFound)
//   so only valid messages reach the server, which answers in the body:
//     a request for a method the server lacks .............. -32601 (McpServer::handle)
//     a known method with malformed params ................. -32602
//     a failure inside the server .......................... -32603
//   (The server answers a message that breaks the rules with -32600 itself,
//   for callers that hand it messages unchecked.)
//
//   stdio bridge (service/bridge/): an input line that is no JSON or breaks
//   the rules is dropped with a diagnostic line and never answered; a request
//   that cannot be forwarded is answered -32603 (kInternalError).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvyne::service::mcp {

// Protocol revisions this service speaks, newest first. An initialize asking
// for one of them gets it back; any other gets the first. A client may name
// only these in the MCP-Protocol-Version header.
const std::vector<std::string>& supported_protocol_versions();
bool is_supported_protocol_version(std::string_view version);

namespace jsonrpc {

using ojson = nlohmann::ordered_json;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// The server-defined range: the transport's own refusals, and a session id
// it does not know (which tells a client to initialize again).
inline constexpr int kServerError = -32000;
inline constexpr int kSessionNotFound = -32001;

enum class Kind {
    request,        // has id and method: must be answered
    notification,   // method without id: never answered
    response,       // id and result: an answer to something we sent
    error_response, // error: an answer to something we sent
};

// Tells what kind of message `message` is. Fails with a text starting
// "Invalid Request: " naming the first rule broken (e.g. "Invalid Request:
// member \"jsonrpc\" must be \"2.0\""); a server answers with code
// kInvalidRequest and the id from id_of().
Result<Kind> classify(const ojson& message);

// True for a valid request whose method is "initialize". A batch (array) is
// never an initialize request.
bool is_initialize_request(const ojson& message);

// True for a number without a fraction (2.0 counts): what an error code may be.
bool is_integer(const ojson& value);
// True for a string or an integer (is_integer): what an id or a progress
// token may be.
bool is_id(const ojson& value);

// The message's id when it is an object with a valid id (is_id), else null.
// Used to address the error answer to a message that failed classify().
ojson id_of(const ojson& message);

// {"jsonrpc":"2.0","id":id,"result":result}
ojson make_result(const ojson& id, ojson result);

// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}} with
// "data" added to the error object when given.
ojson make_error(const ojson& id, int code, std::string_view message,
                 std::optional<ojson> data = std::nullopt);

// {"jsonrpc":"2.0","error":{"code":code,"message":message},"id":null}: the
// transport's answer to a request it refuses before reading any message, in
// the member order the service has always sent.
ojson make_refusal(int code, std::string_view message);

// Compact JSON text with non-ASCII characters written as they are. Invalid
// UTF-8 inside strings is replaced by U+FFFD instead of throwing.
std::string dump(const ojson& value);

}  // namespace jsonrpc
}  // namespace orvyne::service::mcp
