// What the bridge accepts as "one JSON-RPC message", on either side: exactly
// one JSON value that mcp::jsonrpc::classify() accepts, and whose
// params._meta.progressToken, when there is one, is a string or an integer.
// Members keep their order so messages pass through unchanged.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "service/mcp/jsonrpc.h"

namespace orvyne::service::bridge {

using ojson = nlohmann::ordered_json;

// Checks an already parsed value; its kind is classify()'s.
Result<mcp::jsonrpc::Kind> check_message(const ojson& value);

// Parses text that must hold exactly one JSON-RPC message.
Result<ojson> parse_message(std::string_view text);

// Parses a JSON body holding one message or an array of messages.
Result<std::vector<ojson>> parse_messages(std::string_view text);

// "Orvyne bridge: ..." error reply for a request whose forwarding failed.
ojson forward_error_reply(const ojson& id, std::string_view error_text);

}  // namespace orvyne::service::bridge
