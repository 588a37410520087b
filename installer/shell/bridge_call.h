// One page call as it crosses the script bridge: the JSON text the page's
// invoke posts in, the JSON text that settles its promise out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvyne::installer {

// `message` is {"cmd": name, "args": object}. The answer is
// {"ok":true,"value":...} or {"ok":false,"error":"text"}; a name the
// dispatcher does not handle gets "Command {name} not found". Never throws.
std::string handle_bridge_call(Platform& platform, const std::string& message);

// The same for a backend whose channel has no replies: `request` is
// {"id": number, "call": message as above} and the answer is the object
// above with the same "id" first. nullopt when the request names no usable
// id, so nothing could be matched to an answer; such a request runs nothing.
std::optional<std::string> handle_bridge_request(Platform& platform, std::string_view request);

}  // namespace orvyne::installer
