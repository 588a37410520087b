#include "installer/discovery/client_info.h"

#include <array>

#include <nlohmann/json.hpp>

namespace orvyne::installer {

namespace {

constexpr std::array<CatalogueEntry, 7> kCatalogue{{
    {"claude-code", "Claude Code", "Claude Code", std::nullopt},
    {"claude-desktop", "Claude Desktop", "Claude Desktop", std::nullopt},
    {"cursor", "Cursor", "Cursor", std::nullopt},
    {"windsurf", "Windsurf", "Windsurf", std::nullopt},
    {"cline", "Cline (VS Code extension)", "Cline", std::nullopt},
    {"roo-code", "Roo Code (VS Code extension)", "Roo Code", std::nullopt},
    {"continue", "Continue.dev", "Continue.dev", "HTTP transport requires Continue.dev v0.9.210+"},
}};

nlohmann::ordered_json as_json(const ClientInfo& info) {
    nlohmann::ordered_json j;
    j["id"] = info.id;
    j["label"] = info.label;
    j["detected"] = info.detected;
    j["note"] = info.note ? nlohmann::ordered_json(*info.note) : nlohmann::ordered_json(nullptr);
    return j;
}

std::string compact(const nlohmann::ordered_json& j) {
    // Texts come from the catalogue, but a bad byte must never abort a dump.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::span<const CatalogueEntry> client_catalogue() { return kCatalogue; }

std::string client_display_name(std::string_view id) {
    for (const auto& e : kCatalogue)
        if (e.id == id) return std::string(e.display_name);
    return std::string(id);
}

std::string to_json(const ClientInfo& info) { return compact(as_json(info)); }

std::string to_json(const std::vector<ClientInfo>& infos) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& info : infos) arr.push_back(as_json(info));
    return compact(arr);
}

}  // namespace orvyne::installer
