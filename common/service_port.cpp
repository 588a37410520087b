/*
 * Reads the service port from the environment, falling back to the default.
 */
#include "common/service_port.h"

#include <charconv>

#include "common/product.h"

namespace orvyne {

unsigned short configured_port(Platform& platform) {
    auto env = platform.env("ORVYNE_MCP_PORT");
    if (env.state != EnvState::set || env.value.empty()) return kDefaultPort;
    unsigned value = 0;
    const char* end = env.value.data() + env.value.size();
    auto [p, ec] = std::from_chars(env.value.data(), end, value);
    // from_chars must consume every byte, so "80x" or " 80" fall back, as do 0 and values above
    // 65535.
    if (ec != std::errc() || p != end || value == 0 || value > 65535) return kDefaultPort;
    return static_cast<unsigned short>(value);
}

}  // namespace orvyne
