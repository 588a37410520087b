#include "installer/discovery/client_info.h"

#include <nlohmann/json.hpp>

#include "common/json_text.h"

namespace orvyne::installer {

namespace {

using Kind = EntryShape::Kind;

// The endpoint entry every HTTP client understands, "type": "http".
constexpr EntryShape kTypedHttp{.kind = Kind::endpoint, .type = "http"};

const std::vector<CatalogueEntry>& catalogue() {
    static const std::vector<CatalogueEntry> rows{
        // User-scope servers are read from ~/.claude.json; settings.json
        // keeps the entry older releases read.
        {"claude-code", "Claude Code", "Claude Code", std::nullopt, Base::home, {".claude"},
         {{Base::home, {".claude", "settings.json"}, kTypedHttp}, {Base::home, {".claude.json"}, kTypedHttp}}},
        {"claude-desktop", "Claude Desktop", "Claude Desktop", std::nullopt, Base::roaming, {"Claude"},
         {{Base::roaming, {"Claude", "claude_desktop_config.json"}, {.kind = Kind::stdio_bridge}}},
         /*packaged_app=*/true},
        {"cursor", "Cursor", "Cursor", std::nullopt, Base::home, {".cursor"},
         {{Base::home, {".cursor", "mcp.json"}, {.kind = Kind::endpoint}}}},
        // Remote servers connect through "serverUrl".
        {"windsurf", "Windsurf", "Windsurf", std::nullopt, Base::home, {".codeium", "windsurf"},
         {{Base::home, {".codeium", "windsurf", "mcp_config.json"}, {.kind = Kind::endpoint, .server_url = true}}}},
        // Without a type both VS Code extensions take a "url" for the older
        // event-stream transport.
        {"cline", "Cline (VS Code extension)", "Cline", std::nullopt, Base::roaming,
         {"Code", "User", "globalStorage", "saoudrizwan.claude-dev"},
         {{Base::roaming,
           {"Code", "User", "globalStorage", "saoudrizwan.claude-dev", "settings", "cline_mcp_settings.json"},
           {.kind = Kind::endpoint, .type = "streamableHttp", .extension_defaults = true}}}},
        {"roo-code", "Roo Code (VS Code extension)", "Roo Code", std::nullopt, Base::roaming,
         {"Code", "User", "globalStorage", "rooveterinaryinc.roo-cline"},
         {{Base::roaming,
           {"Code", "User", "globalStorage", "rooveterinaryinc.roo-cline", "settings", "mcp_settings.json"},
           {.kind = Kind::endpoint, .type = "streamable-http", .extension_defaults = true}}}},
        // Releases that read config.yaml ignore config.json but load every
        // block file of mcpServers/, where "type": "http" means the
        // streamable transport.
        {"continue", "Continue.dev", "Continue.dev", "HTTP transport requires Continue.dev v0.9.210+", Base::home,
         {".continue"},
         {{Base::home, {".continue", "config.json"}, {.kind = Kind::server_list}},
          {Base::home, {".continue", "mcpServers", "orvyne.json"}, kTypedHttp, /*ours=*/true}}},
    };
    return rows;
}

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
    return dump_text(j);
}

}  // namespace

std::span<const CatalogueEntry> client_catalogue() { return catalogue(); }

const CatalogueEntry* find_client(std::string_view id) {
    for (const auto& e : catalogue())
        if (e.id == id) return &e;
    return nullptr;
}

std::string client_display_name(std::string_view id) {
    const auto* e = find_client(id);
    return e ? std::string(e->display_name) : std::string(id);
}

std::string to_json(const ClientInfo& info) { return compact(as_json(info)); }

std::string to_json(const std::vector<ClientInfo>& infos) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& info : infos) arr.push_back(as_json(info));
    return compact(arr);
}

}  // namespace orvyne::installer
