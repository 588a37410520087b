// Bridge mode: relays MCP between the standard streams (one JSON-RPC message
// per line) and a Streamable HTTP endpoint.
#pragma once

#include <string>

namespace orvyne::service {

// Runs the bridge to the given URL until standard input ends; returns the
// process exit code (0 at end of input, 1 for a fatal start-up error).
int run_stdio_bridge(const std::string& url);

}  // namespace orvyne::service
