#include "installer/discovery/detection.h"

#include "installer/discovery/locations.h"

namespace orvyne::installer {

namespace {

bool path_exists(Platform& p, const std::string& path) { return p.metadata(path).ok(); }

}  // namespace

ClientInfo make_client_info(Platform& p, std::string_view id, std::string_view label, const std::string& probe,
                            std::optional<std::string_view> note) {
    ClientInfo info;
    info.id = std::string(id);
    info.label = std::string(label);
    info.detected = path_exists(p, probe);
    if (note) info.note = std::string(*note);
    return info;
}

Result<std::vector<ClientInfo>> detect_clients(Platform& p) {
    auto home = home_directory(p);
    if (!home) return fail(home.error());
    auto roaming = roaming_app_data(p);
    if (!roaming) return fail(roaming.error());
    const char sep = p.separator();

    std::vector<ClientInfo> infos;
    infos.reserve(client_catalogue().size());
    for (const auto& entry : client_catalogue()) {
        std::string probe = *client_probe_path(entry.id, *home, *roaming, sep);
        if (entry.id == "claude-desktop") {
            // Installed either the traditional way or as a packaged app; both
            // are looked at on every call.
            bool traditional = path_exists(p, probe);
            bool packaged = find_claude_msix_folder(p).has_value();
            infos.push_back(ClientInfo{std::string(entry.id), std::string(entry.label), traditional || packaged,
                                       std::nullopt});
            continue;
        }
        infos.push_back(make_client_info(p, entry.id, entry.label, probe, entry.note));
    }
    return infos;
}

}  // namespace orvyne::installer
