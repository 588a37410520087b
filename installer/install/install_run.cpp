/*
 * Drives the install and uninstall commands over the platform, turning each stage's result into a
 * Step in an ordered log. Install ends with a failure only before the log starts: when the home or
 * roaming folder cannot be found, or when deploy_service fails. After that, native-host
 * registration and per-client config writes add warning steps instead of stopping the run.
 * Uninstall works the same way in reverse, and touches the native hosts and the service only when
 * no id list is given.
 */
#include "installer/install/install_run.h"

#include <algorithm>

#include "installer/discovery/client_info.h"
#include "installer/discovery/locations.h"
#include "installer/install/config_writers.h"
#include "installer/install/deploy.h"
#include "installer/install/native_host.h"

namespace orvyne::installer {

namespace {

Step done(std::string text) { return {Step::Outcome::done, std::move(text)}; }
Step warning(std::string text) { return {Step::Outcome::warning, std::move(text)}; }

// Chrome's lines keep the wording they always had; the others name the
// browser.
Step host_skipped(const std::string& browser, const std::string& text) {
    // With text "x", the name "Chrome" gives "Native host skipped: x", while any other browser
    // name B gives "Native host skipped for B: x".
    if (browser == "Chrome") return warning("Native host skipped: " + text);
    return warning("Native host skipped for " + browser + ": " + text);
}

}  // namespace

bool has_warning(const std::vector<Step>& steps) {
    return std::ranges::any_of(steps, [](const Step& s) { return s.outcome == Step::Outcome::warning; });
}

Result<std::vector<Step>> run_install(Platform& p, const std::vector<std::string>& selected_ids,
                                      std::string_view service_image) {
    auto home = home_directory(p);
    if (!home) return fail(home.error());
    auto roaming = roaming_app_data(p);
    if (!roaming) return fail(roaming.error());

    auto deployed = deploy_service(p, service_image);
    if (!deployed) return fail(deployed.error());

    std::vector<Step> log;
    // Room for the service step, one host step and one step per id; extra host lines or client
    // warnings just grow the vector.
    log.reserve(2 + selected_ids.size());
    log.push_back(done("Installed Orvyne MCP service"));

    auto hosts = register_native_host(p, deployed->folder, deployed->executable_path);
    if (!hosts) {
        log.push_back(warning("Native host skipped: " + hosts.error()));
    } else {
        for (const auto& h : *hosts)
            log.push_back(h.outcome ? done("Registered " + h.browser + " native messaging host")
                                    : host_skipped(h.browser, h.outcome.error()));
    }

    for (const auto& id : selected_ids) {
        std::string name = client_display_name(id);
        auto written = write_client_config(p, id, *home, *roaming);
        if (!written) {
            log.push_back(warning(name + ": " + written.error()));
            continue;
        }
        log.push_back(done("Configured " + name));
        // Each non-fatal message from the client writer follows that client's "Configured" step,
        // prefixed with its display name.
        for (const auto& w : *written) log.push_back(warning(name + " " + w));
    }
    return log;
}

Result<std::vector<Step>> run_uninstall(Platform& p, const std::optional<std::vector<std::string>>& ids) {
    auto home = home_directory(p);
    if (!home) return fail(home.error());
    auto roaming = roaming_app_data(p);
    if (!roaming) return fail(roaming.error());

    std::vector<std::string> all;
    // No id list means every catalogue client; otherwise all stays empty and the loop walks *ids.
    if (!ids)
        for (const auto& c : client_catalogue()) all.emplace_back(c.id);
    std::vector<Step> log;
    for (const auto& id : ids ? *ids : all) {
        std::string name = client_display_name(id);
        auto removed = remove_client_config(p, id, *home, *roaming);
        if (!removed)
            log.push_back(warning(name + ": " + removed.error()));
        else if (*removed)
            log.push_back(done("Removed Orvyne from " + name));
        else
            log.push_back(done(name + ": nothing to remove"));
    }
    // With an explicit id list, only client entries are removed; the native hosts and the service
    // are left in place.
    if (ids) return log;

    auto hosts = unregister_native_host(p);
    if (!hosts) {
        log.push_back(warning("Native host not removed: " + hosts.error()));
    } else {
        // any records whether some browser produced a step; without one, a single "nothing to
        // remove" step stands for all browsers.
        bool any = false;
        for (const auto& h : *hosts) {
            if (!h.outcome) {
                log.push_back(warning("Native host not removed for " + h.browser + ": " + h.outcome.error()));
                any = true;
            } else if (*h.outcome) {
                log.push_back(done("Removed " + h.browser + " native messaging host"));
                any = true;
            }
        }
        if (!any) log.push_back(done("Native messaging host: nothing to remove"));
    }

    auto service = remove_service(p);
    if (!service)
        log.push_back(warning(service.error()));
    else if (*service)
        log.push_back(done("Removed Orvyne MCP service"));
    else
        log.push_back(done("Orvyne MCP service: nothing to remove"));
    return log;
}

}  // namespace orvyne::installer
