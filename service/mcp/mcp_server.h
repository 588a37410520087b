// One MCP server instance: the protocol over JSON-RPC 2.0, knowing nothing of
// any transport. The HTTP endpoint creates one per session (createMcpServer in
// service/tools) and hands it each message of that session.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "common/text_pieces.h"

namespace orvyne::service::mcp {

using ojson = nlohmann::ordered_json;

class McpServer {
public:
    virtual ~McpServer() = default;

    // Handles one JSON-RPC message that is already known to be a single
    // well-formed object (batches are split by the transport). Returns the
    // response for a request, nullopt for a notification or a response.
    // Never throws: failures inside become JSON-RPC errors or isError results.
    virtual std::optional<ojson> handle(const ojson& message) = 0;

    // The same answer as compact JSON text (the service's dump), in pieces
    // that may share prepared bytes instead of copying them.
    virtual std::optional<TextPieces> handle_text(const ojson& message) {
        auto answer = handle(message);
        if (!answer) return std::nullopt;
        return TextPieces(dump_text(*answer));
    }
};

}  // namespace orvyne::service::mcp
