// The body of the install command: deploy the service, register it with the
// browsers, then configure each selected AI client, telling how each step
// went. And its reverse, the uninstall run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

// One step of a run: whether it was done or went wrong in a way the run
// survived, and what a person is told about it. The text carries no mark;
// whoever shows it (the command line, the page) marks it by its outcome.
struct Step {
    enum class Outcome { done, warning };
    Outcome outcome = Outcome::done;
    std::string text;

    bool operator==(const Step&) const = default;
};

// True when some step is a warning: what exit status 3 reports.
bool has_warning(const std::vector<Step>& steps);

// The service step, one step per browser the host was registered with or
// skipped for (Chrome first; or one "Native host skipped" warning when the
// manifest could not be written), then one step per id, each followed by the
// client's own warnings. Ends with a failure text only when the home folder is unknown or
// the service cannot be deployed; every later failure is a warning step and
// the run goes on.
Result<std::vector<Step>> run_install(Platform& p, const std::vector<std::string>& selected_ids,
                                      std::string_view service_image);

// Removes what run_install added. With ids: only those clients' entries.
// Without: every client's entry, the native host of every browser, and the
// deployed service with its manifest. One step per client, one per browser
// whose registration was removed or could not be (one "nothing to remove"
// step when there was none), one for the service; running it again changes
// nothing and warns of nothing. Fails only with "could not determine home
// directory".
Result<std::vector<Step>> run_uninstall(Platform& p, const std::optional<std::vector<std::string>>& ids);

}  // namespace orvyne::installer
