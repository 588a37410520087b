// A catalogue client's first probe folder and main configuration file, for
// tests that check where the catalogue's locations lead; nullopt for an id
// outside the catalogue. The installer itself walks every probe and every
// file of a row (detection.h, config_writers.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer/discovery/client_info.h"
#include "installer/discovery/locations.h"

namespace orvyne::installer {

// The first probe folder (for claude-desktop its traditional folder only).
inline std::optional<std::string> client_probe_path(std::string_view id, const std::string& home,
                                                    const std::string& roaming, char sep) {
    const auto* c = find_client(id);
    if (!c) return std::nullopt;
    return location_path(c->probes.front(), default_client_folders(home, roaming, sep));
}

// The main configuration file (for claude-desktop the traditional one).
inline std::optional<std::string> client_config_path(std::string_view id, const std::string& home,
                                                     const std::string& roaming, char sep) {
    const auto* c = find_client(id);
    if (!c) return std::nullopt;
    return location_path(c->files.front().where, default_client_folders(home, roaming, sep));
}

}  // namespace orvyne::installer
