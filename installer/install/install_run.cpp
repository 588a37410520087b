#include "installer/install/install_run.h"

#include "installer/discovery/client_info.h"
#include "installer/discovery/locations.h"
#include "installer/install/config_writers.h"
#include "installer/install/deploy.h"
#include "installer/install/native_host.h"

namespace orvyne::installer {

std::string ok_line(std::string_view text) { return "\u2713  " + std::string(text); }
std::string warn_line(std::string_view text) { return "\u26A0  " + std::string(text); }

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

    if (auto host = register_native_host(p, deployed->folder, deployed->executable_path))
        log.push_back(ok_line("Registered Chrome native messaging host"));
    else
        log.push_back(warn_line("Native host skipped: " + host.error()));

    for (const auto& id : selected_ids) {
        std::string name = client_display_name(id);
        if (auto written = write_client_config(p, id, *home, *roaming))
            log.push_back(ok_line("Configured " + name));
        else
            log.push_back(warn_line(name + ": " + written.error()));
    }
    return log;
}

}  // namespace orvyne::installer
