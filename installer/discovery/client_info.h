// The supported AI clients and the record that describes one to the page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvyne::installer {

struct CatalogueEntry {
    std::string_view id;
    std::string_view label;
    std::string_view display_name;
    std::optional<std::string_view> note;
};

// The seven clients in their fixed order.
std::span<const CatalogueEntry> client_catalogue();

// Display name for an id (exact match); any other text is returned unchanged.
std::string client_display_name(std::string_view id);

struct ClientInfo {
    std::string id;
    std::string label;
    bool detected = false;
    std::optional<std::string> note;
};

// Compact JSON, members id, label, detected, note (null when absent).
std::string to_json(const ClientInfo& info);
std::string to_json(const std::vector<ClientInfo>& infos);

}  // namespace orvyne::installer
