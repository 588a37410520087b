// The command surface: the only way the wizard page reaches native code.
// Independent of any window, so the silent command line and tests use it too.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace orvyne::installer {

struct DispatchOutcome {
    enum class Kind {
        resolved,     // value holds the success JSON
        rejected,     // value holds the failure text as a JSON string
        not_handled,  // the shell rejects with "Command {} not found"
    };
    Kind kind = Kind::not_handled;
    nlohmann::json value;
};

// Runs one page call to completion. `quit` does not return: it flushes
// standard output and ends the process with exit code 0.
DispatchOutcome dispatch(Platform& p, std::string_view command, const nlohmann::json& args);

}  // namespace orvyne::installer
