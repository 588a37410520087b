// The command surface: the only way the wizard page reaches native code.
// Independent of any window, so tests drive it as the page does.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

struct DispatchOutcome {
    enum class Kind {
        resolved,     // value holds the success JSON
        rejected,     // value holds the failure text as a JSON string
        not_handled,  // the shell rejects with "Command {} not found"
    };
    Kind kind = Kind::not_handled;
    // Member order kept, so the client records keep their documented order.
    nlohmann::ordered_json value;
};

// True for an absolute http or https URL with a host. Characters browsers
// take although the URL grammar does not (such as | and ^) are allowed;
// white space and control characters are not.
bool is_web_url(std::string_view url);

// Hands a web URL unchanged to the system's URL handler without waiting;
// anything else is refused and nothing is started.
Result<void> open_web_url(Platform& p, const std::string& url);

// Runs one page call to completion. `quit` does not return: it flushes
// standard output and ends the process with exit code 0.
DispatchOutcome dispatch(Platform& p, std::string_view command, const nlohmann::json& args);

}  // namespace orvyne::installer
