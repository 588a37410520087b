// Bridge mode: relays MCP between the standard streams (one JSON-RPC message
// per line) and a Streamable HTTP endpoint.
#pragma once

#include <string>

namespace orvyne::service {

// Runs the bridge to the given URL until standard input ends; returns the
// process exit code (0 at end of input, 1 for a fatal start-up error). After
// the end of input, answers to requests already sent are still passed on and
// output still waiting is written, for at most 2 s together; what is left
// then is dropped (output waiting is counted on standard error).
int run_stdio_bridge(const std::string& url);

}  // namespace orvyne::service
