// The body of the install command: deploy the service, register it with
// Chrome, then configure each selected AI client, logging one line per step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

// "✓" or "⚠", two spaces, the text.
std::string ok_line(std::string_view text);
std::string warn_line(std::string_view text);

// Returns 2 + selected_ids.size() log lines. Ends with a failure text only
// when the home folder is unknown or the service cannot be deployed; every
// later failure is a warning line and the run goes on.
Result<std::vector<std::string>> run_install(Platform& p, const std::vector<std::string>& selected_ids,
                                             std::string_view service_image);

}  // namespace orvyne::installer
