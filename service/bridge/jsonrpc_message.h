// What the bridge accepts as "one JSON-RPC message", on either side: exactly
// one JSON value that is a request, a notification, a result response or an
// error response, shaped as the MCP standard's schemas require (no extra
// members, "jsonrpc" "2.0", integer or string ids, object params and result).
// Members keep their order so messages pass through unchanged.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvyne::service::bridge {

using ojson = nlohmann::ordered_json;

enum class MessageKind { request, notification, result, error };

// Checks an already parsed value.
Result<MessageKind> check_message(const ojson& value);

// Parses text that must hold exactly one JSON-RPC message.
Result<ojson> parse_message(std::string_view text);

// Parses a JSON body holding one message or an array of messages.
Result<std::vector<ojson>> parse_messages(std::string_view text);

// "Orvyne bridge: ..." error reply for a request whose forwarding failed.
ojson forward_error_reply(const ojson& id, std::string_view error_text);

}  // namespace orvyne::service::bridge
