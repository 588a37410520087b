#include "installer/discovery/client_info.h"

#include <nlohmann/json.hpp>

#include "common/json_text.h"

namespace orvyne::installer {

namespace {

using Kind = EntryShape::Kind;

// The endpoint entry every HTTP client understands, "type": "http".
constexpr EntryShape kTypedHttp{.kind = Kind::endpoint, .type = "http"};

Location home(std::vector<std::string_view> pieces) { return {Base::home, std::move(pieces)}; }
Location roaming(std::vector<std::string_view> pieces) { return {Base::roaming, std::move(pieces)}; }

const std::vector<CatalogueEntry>& catalogue() {
    constexpr std::string_view kCline = "saoudrizwan.claude-dev";
    const std::vector<std::string_view> cline_extension{"Code", "User", "globalStorage", kCline};
    // One row per client, laid out as a table.
    // clang-format off
    static const std::vector<CatalogueEntry> rows{
        // User-scope servers are read from ~/.claude.json; settings.json
        // keeps the entry older releases read.
        {"claude-code", "Claude Code", "Claude Code", std::nullopt, {home({".claude"})},
         {{home({".claude", "settings.json"}), kTypedHttp}, {home({".claude.json"}), kTypedHttp}}},
        {"claude-desktop", "Claude Desktop", "Claude Desktop", std::nullopt, {roaming({"Claude"})},
         {{roaming({"Claude", "claude_desktop_config.json"}), {.kind = Kind::stdio_bridge}}},
         /*packaged_app=*/true},
        {"cursor", "Cursor", "Cursor", std::nullopt, {home({".cursor"})},
         {{home({".cursor", "mcp.json"}), {.kind = Kind::endpoint}}}},
        // Remote servers connect through "serverUrl".
        {"windsurf", "Windsurf", "Windsurf", std::nullopt, {home({".codeium", "windsurf"})},
         {{home({".codeium", "windsurf", "mcp_config.json"}), {.kind = Kind::endpoint, .server_url = true}}}},
        // Without a type the VS Code extensions take a "url" for the older
        // event-stream transport. The command-line edition reads its own
        // file, with the same entry, below ~/.cline.
        {"cline", "Cline (VS Code extension)", "Cline", std::nullopt,
         {roaming(cline_extension), {Base::cline_home, {}}},
         {{roaming({"Code", "User", "globalStorage", kCline, "settings", "cline_mcp_settings.json"}),
           {.kind = Kind::endpoint, .type = "streamableHttp", .extension_defaults = true},
           false, false, roaming(cline_extension)},
          {{Base::cline_data, {"settings", "cline_mcp_settings.json"}},
           {.kind = Kind::endpoint, .type = "streamableHttp", .extension_defaults = true},
           false, false, Location{Base::cline_home, {}}}}},
        {"roo-code", "Roo Code (VS Code extension)", "Roo Code", std::nullopt,
         {roaming({"Code", "User", "globalStorage", "rooveterinaryinc.roo-cline"})},
         {{roaming({"Code", "User", "globalStorage", "rooveterinaryinc.roo-cline", "settings", "mcp_settings.json"}),
           {.kind = Kind::endpoint, .type = "streamable-http", .extension_defaults = true}}}},
        // Every release loads the block files of mcpServers/, in its
        // config.json and its config.yaml modes alike; "type": "http" is the
        // streamable transport there. An element in config.json beside it
        // would list every tool twice, so an old one is taken out.
        {"continue", "Continue.dev", "Continue.dev", "HTTP transport requires Continue.dev v0.9.210+",
         {home({".continue"})},
         {{home({".continue", "mcpServers", "orvyne.json"}), kTypedHttp, /*ours=*/true},
          {home({".continue", "config.json"}), {.kind = Kind::server_list}, false, /*retired=*/true}}},
        {"vscode", "VS Code (Copilot)", "VS Code (Copilot)", std::nullopt, {roaming({"Code", "User"})},
         {{roaming({"Code", "User", "mcp.json"}),
           {.kind = Kind::endpoint, .type = "http", .edit = Edit::jsonc, .container = "servers"}}}},
        {"copilot-cli", "GitHub Copilot CLI", "GitHub Copilot CLI", std::nullopt, {home({".copilot"})},
         {{home({".copilot", "mcp-config.json"}),
           {.kind = Kind::endpoint, .type = "http", .edit = Edit::jsonc, .all_tools = true}}}},
        {"gemini-cli", "Gemini CLI", "Gemini CLI", std::nullopt, {home({".gemini"})},
         {{home({".gemini", "settings.json"}), {.kind = Kind::endpoint, .edit = Edit::jsonc, .url_key = "httpUrl"}}}},
        // Reads comments, but a trailing comma stops it.
        {"qwen-code", "Qwen Code", "Qwen Code", std::nullopt, {home({".qwen"})},
         {{home({".qwen", "settings.json"}),
           {.kind = Kind::endpoint, .edit = Edit::jsonc, .url_key = "httpUrl", .trailing_commas = false}}}},
        {"codex", "Codex CLI", "Codex CLI", std::nullopt, {{Base::codex_home, {}}},
         {{{Base::codex_home, {"config.toml"}}, {.kind = Kind::toml_table, .edit = Edit::toml}}}},
        {"opencode", "opencode", "opencode", std::nullopt, {{Base::config_home, {"opencode"}}},
         {{{Base::config_home, {"opencode", "opencode.json"}},
           {.kind = Kind::endpoint, .type = "remote", .edit = Edit::jsonc, .container = "mcp", .enabled = true},
           false, false, std::nullopt, "opencode.jsonc"}}},
        {"zed", "Zed", "Zed", std::nullopt, {{Base::roaming, {"Zed"}, {"zed"}}},
         {{{Base::roaming, {"Zed", "settings.json"}, {"zed", "settings.json"}},
           {.kind = Kind::endpoint, .edit = Edit::jsonc, .container = "context_servers"}}}},
        {"lm-studio", "LM Studio", "LM Studio", std::nullopt, {home({".lmstudio"})},
         {{home({".lmstudio", "mcp.json"}), {.kind = Kind::endpoint, .edit = Edit::jsonc}}}},
    };
    // clang-format on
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

nlohmann::ordered_json client_infos_json(const std::vector<ClientInfo>& infos) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& info : infos) arr.push_back(as_json(info));
    return arr;
}

std::string to_json(const std::vector<ClientInfo>& infos) { return compact(client_infos_json(infos)); }

}  // namespace orvyne::installer
