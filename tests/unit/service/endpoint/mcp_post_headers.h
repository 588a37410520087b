// The headers an MCP client sends with a POST, for the endpoint's and the
// session transport's tests alike.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvyne::service::endpoint::post_support {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kAccept = "application/json, text/event-stream";

// JSON in, JSON or an event stream out, the session once there is one, then
// `extra` (which may repeat a header to test the second value).
inline Headers mcp_post_headers(const std::optional<std::string>& session, const Headers& extra) {
    Headers h = {{"Accept", kAccept}, {"Content-Type", "application/json"}};
    if (session) h.emplace_back("Mcp-Session-Id", *session);
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

}  // namespace orvyne::service::endpoint::post_support
