#include "installer/install/install_run.h"

#include "installer/discovery/client_info.h"
#include "installer/discovery/locations.h"
#include "installer/install/config_writers.h"
#include "installer/install/deploy.h"
#include "installer/install/native_host.h"

namespace orvyne::installer {

namespace {

constexpr std::string_view kOkMark = "\u2713  ";
constexpr std::string_view kWarnMark = "\u26A0  ";

// Chrome's lines keep the wording they always had; the others name the
// browser.
std::string host_skipped(const std::string& browser, const std::string& text) {
    if (browser == "Chrome") return warn_line("Native host skipped: " + text);
    return warn_line("Native host skipped for " + browser + ": " + text);
}

}  // namespace

std::string ok_line(std::string_view text) { return std::string(kOkMark) + std::string(text); }
std::string warn_line(std::string_view text) { return std::string(kWarnMark) + std::string(text); }

bool is_warning_line(std::string_view line) { return line.starts_with(kWarnMark) || line.starts_with("Error: "); }

Result<std::vector<std::string>> run_install(Platform& p, const std::vector<std::string>& selected_ids,
                                             std::string_view service_image) {
    auto home = home_directory(p);
    if (!home) return fail(home.error());
    auto roaming = roaming_app_data(p);
    if (!roaming) return fail(roaming.error());

    auto deployed = deploy_service(p, service_image);
    if (!deployed) return fail(deployed.error());

    std::vector<std::string> log;
    log.reserve(2 + selected_ids.size());
    log.push_back(ok_line("Installed Orvyne MCP service"));

    auto hosts = register_native_host(p, deployed->folder, deployed->executable_path);
    if (!hosts) {
        log.push_back(warn_line("Native host skipped: " + hosts.error()));
    } else {
        for (const auto& h : *hosts) {
            if (h.outcome) log.push_back(ok_line("Registered " + h.browser + " native messaging host"));
            else log.push_back(host_skipped(h.browser, h.outcome.error()));
        }
    }

    for (const auto& id : selected_ids) {
        std::string name = client_display_name(id);
        auto written = write_client_config(p, id, *home, *roaming);
        if (!written) {
            log.push_back(warn_line(name + ": " + written.error()));
            continue;
        }
        log.push_back(ok_line("Configured " + name));
        for (const auto& w : *written) log.push_back(warn_line(name + " " + w));
    }
    return log;
}

Result<std::vector<std::string>> run_uninstall(Platform& p, const std::optional<std::vector<std::string>>& ids) {
    auto home = home_directory(p);
    if (!home) return fail(home.error());
    auto roaming = roaming_app_data(p);
    if (!roaming) return fail(roaming.error());

    std::vector<std::string> all;
    if (!ids)
        for (const auto& c : client_catalogue()) all.emplace_back(c.id);
    std::vector<std::string> log;
    for (const auto& id : ids ? *ids : all) {
        std::string name = client_display_name(id);
        auto removed = remove_client_config(p, id, *home, *roaming);
        if (!removed) log.push_back(warn_line(name + ": " + removed.error()));
        else if (*removed) log.push_back(ok_line("Removed Orvyne from " + name));
        else log.push_back(ok_line(name + ": nothing to remove"));
    }
    if (ids) return log;

    auto hosts = unregister_native_host(p);
    if (!hosts) {
        log.push_back(warn_line("Native host not removed: " + hosts.error()));
    } else {
        bool any = false;
        for (const auto& h : *hosts) {
            if (!h.outcome) {
                log.push_back(warn_line("Native host not removed for " + h.browser + ": " + h.outcome.error()));
                any = true;
            } else if (*h.outcome) {
                log.push_back(ok_line("Removed " + h.browser + " native messaging host"));
                any = true;
            }
        }
        if (!any) log.push_back(ok_line("Native messaging host: nothing to remove"));
    }

    auto service = remove_service(p);
    if (!service) log.push_back(warn_line(service.error()));
    else if (*service) log.push_back(ok_line("Removed Orvyne MCP service"));
    else log.push_back(ok_line("Orvyne MCP service: nothing to remove"));
    return log;
}

}  // namespace orvyne::installer
