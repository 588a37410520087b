/*
 * Decides which catalogue clients are installed for this user. detect_clients resolves the home
 * and roaming folders once, then builds one ClientInfo per catalogue row, in catalogue order. A
 * client counts as detected when any of its probe folders exists or, for a packaged-app row, when
 * find_claude_msix_folder returns a value.
 */
#include "installer/discovery/detection.h"

#include "installer/discovery/locations.h"

namespace orvyne::installer {

namespace {

// Any successful metadata read counts as existing, whether the path is a file or a folder.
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
    // If either folder cannot be found, the whole call fails and no partial list is returned.
    if (!home) return fail(home.error());
    auto roaming = roaming_app_data(p);
    if (!roaming) return fail(roaming.error());
    const ClientFolders folders = client_folders(p, *home, *roaming);

    std::vector<ClientInfo> infos;
    infos.reserve(client_catalogue().size());
    for (const auto& entry : client_catalogue()) {
        auto info =
            make_client_info(p, entry.id, entry.label, location_path(entry.probes.front(), folders), entry.note);
        // Later probes are looked at only until one is found. Every catalogue row has at least one
        // probe, so front() has an element.
        for (size_t i = 1; i < entry.probes.size() && !info.detected; ++i)
            info.detected = path_exists(p, location_path(entry.probes[i], folders));
        // A packaged app counts as installed too; both are looked at on
        // every call.
        if (entry.packaged_app && find_claude_msix_folder(p)) info.detected = true;
        infos.push_back(std::move(info));
    }
    return infos;
}

}  // namespace orvyne::installer
