// The six read-only tools over the browser cache, and the MCP server that
// offers them to one session.
#pragma once

#include <functional>
#include <memory>

#include "service/extension/browser_cache.h"
#include "service/mcp/mcp_server.h"

namespace orvyne::service::tools {

// A new server instance for one MCP session, announcing itself as "orvyne"
// with the tools get_tree, search_tabs, list_libraries, get_library,
// get_global_notes and list_browsers (in that order). It reads `cache` on
// every call and never changes it; the cache must outlive the server.
std::unique_ptr<mcp::McpServer> createMcpServer(const BrowserCache& cache);

// Makes such servers, one per call, all sharing one tool registry and one
// identity (a session then costs little more than its own state).
std::function<std::unique_ptr<mcp::McpServer>()> mcp_server_factory(const BrowserCache& cache);

}  // namespace orvyne::service::tools
