// One page call as it crosses the script bridge: the JSON text the page's
// invoke posts in, the JSON text that settles its promise out.
#pragma once

#include <string>

#include "platform/platform.h"

namespace orvyne::installer {

// `message` is {"cmd": name, "args": object}. The answer is
// {"ok":true,"value":...} or {"ok":false,"error":"text"}; a name the
// dispatcher does not handle gets "Command {name} not found". Never throws.
std::string handle_bridge_call(Platform& platform, const std::string& message);

}  // namespace orvyne::installer
