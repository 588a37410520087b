// The MCP server side over JSON-RPC: initialize with version negotiation,
// ping, tools/list and tools/call over a ToolRegistry. No transport: the
// caller feeds it one message at a time through McpServer::handle.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "service/mcp/jsonrpc.h"
#include "service/mcp/mcp_server.h"
#include "service/mcp/tool_registry.h"

namespace orvyne::service::mcp {

// The revision to answer an initialize that asked for `requested`: itself
// when supported (supported_protocol_versions()), else the newest.
std::string negotiate_protocol_version(const std::string& requested);

struct ServerIdentity {
    std::string name;
    std::string version;
    ojson capabilities = ojson::object();  // announced as is
    std::string instructions;              // left out of the answer when empty
};

class ProtocolServer : public McpServer {
public:
    ProtocolServer(ServerIdentity identity, ToolRegistry tools);
    // Many sessions' servers can share one identity and one registry: they
    // are only read.
    ProtocolServer(std::shared_ptr<const ServerIdentity> identity, std::shared_ptr<const ToolRegistry> tools);

    // Requests: "initialize", "ping", "tools/list", "tools/call"; anything
    // else is -32601. Malformed params of these methods are -32602 and
    // a message that is no valid JSON-RPC is -32600. For tools/call, bad
    // arguments, an unknown tool and a failing handler are error results
    // (isError true), never JSON-RPC errors:
    //   "MCP error -32602: Input validation error: Invalid arguments for tool {name}: {problems}"
    //   "MCP error -32602: Tool {name} not found"
    //   the handler's own message
    // Notifications and responses are taken silently (nullopt).
    std::optional<ojson> handle(const ojson& message) override;
    // A successful tools/call answer is assembled around the tool's text
    // pieces, so prepared bytes are not copied; byte for byte the dump of
    // what handle() gives.
    std::optional<TextPieces> handle_text(const ojson& message) override;

    const ServerIdentity& identity() const { return *identity_; }
    const ToolRegistry& tools() const { return *tools_; }

private:
    // A full answer, or the text of a successful tool call still to wrap.
    using Outcome = std::variant<ojson, ToolText>;
    std::optional<Outcome> dispatch(const ojson& message, ojson& id);
    // The answer to a valid request. Malformed params fail with the text of
    // the -32602 answer; a method this server lacks is answered -32601.
    Result<Outcome> run_method(const std::string& method, const ojson& id, const ojson& params) const;
    Result<Outcome> initialize(const ojson& id, const ojson& params) const;
    ojson list_tools(const ojson& id) const;
    Result<Outcome> call_tool(const ojson& id, const ojson& params) const;

    std::shared_ptr<const ServerIdentity> identity_;
    std::shared_ptr<const ToolRegistry> tools_;
};

}  // namespace orvyne::service::mcp
