// The port the service listens on, as the service and the installer's status
// check both work it out.
#pragma once

#include "platform/platform.h"

namespace orvyne {

// ORVYNE_MCP_PORT when it holds a whole port number (1 to 65535), else 37421.
// It lets tests and benchmarks on a shared machine keep away from a real
// service (and from each other).
unsigned short configured_port(Platform& platform);

}  // namespace orvyne
