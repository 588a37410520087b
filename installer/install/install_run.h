// The body of the install command: deploy the service, register it with the
// browsers, then configure each selected AI client, logging one line per
// step. And its reverse, the uninstall run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

// "✓" or "⚠", two spaces, the text.
std::string ok_line(std::string_view text);
std::string warn_line(std::string_view text);

// True when a log line says a step went wrong: a "⚠" line, or the page's
// "Error: " line of a failed run.
bool is_warning_line(std::string_view line);

// The service line, one line per browser the host was registered with (Chrome
// first; or one "Native host skipped" line when the manifest could not be
// written), then one line per id, each followed by the client's own warning
// lines. Ends with a failure text only when the home folder is unknown or the
// service cannot be deployed; every later failure is a warning line and the
// run goes on.
Result<std::vector<std::string>> run_install(Platform& p, const std::vector<std::string>& selected_ids,
                                             std::string_view service_image);

// Removes what run_install added. With ids: only those clients' entries.
// Without: every client's entry, the native host of every browser, and the
// deployed service with its manifest. One line per client and per removed
// registration, one for the service; running it again changes nothing and
// fails nothing. Fails only with "could not determine home directory".
Result<std::vector<std::string>> run_uninstall(Platform& p, const std::optional<std::vector<std::string>>& ids);

}  // namespace orvyne::installer
