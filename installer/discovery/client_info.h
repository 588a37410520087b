// The supported AI clients and the record that describes one to the page.
//
// One row per client holds everything the installer knows of it: how it is
// named, where it is found, which files it reads and the shape of the entry
// each file gets. Supporting another client is one more row.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvyne::installer {

// The folder a client path hangs from (see locations.h).
enum class Base {
    home,
    roaming,
    config_home,  // XDG_CONFIG_HOME when set, else home + ".config", on every system
    codex_home,   // CODEX_HOME when set, else home + ".codex"
    cline_home,   // CLINE_DIR when set, else home + ".cline"
    cline_data,   // CLINE_DATA_DIR when set, else the cline_home folder + "data"
};

// A place below one base folder.
struct Location {
    Base base = Base::home;
    std::vector<std::string_view> pieces;
    // Used instead of pieces on systems other than Windows, where the
    // client names its folder differently; empty: the same pieces.
    std::vector<std::string_view> posix_pieces{};
};

// How a file is changed. The first clients' files are rewritten whole
// (sorted, two-space indent); the others get the smallest text edit, so
// the user's comments and layout stay.
enum class Edit { rewrite, jsonc, toml };

// What goes into a file. Entries that point at the endpoint differ only in
// the members a client needs besides the URL.
struct EntryShape {
    enum class Kind {
        endpoint,      // <container>.orvyne = {"type", <url_key>, plus the members below}
        stdio_bridge,  // mcpServers.orvyne = {"command": the service, "args": ["--stdio-mcp", url]}
        server_list,   // experimental.modelContextProtocolServers: one {"transport": ...} element
        toml_table,    // [mcp_servers.orvyne] with url = "..."
    };
    Kind kind = Kind::endpoint;
    std::string_view type{};          // "type" member; empty: none
    bool server_url = false;          // "serverUrl" beside "url"
    bool extension_defaults = false;  // "autoApprove": [] and "disabled": false
    Edit edit = Edit::rewrite;
    std::string_view container = "mcpServers";
    std::string_view url_key = "url";
    bool all_tools = false;       // "tools": ["*"]
    bool enabled = false;         // "enabled": true
    bool trailing_commas = true;  // false: the client refuses them, so none is ever written
};

struct ConfigFile {
    Location where;
    EntryShape shape;
    // The installer's own file: nothing of the user's lives there, so it is
    // deleted on uninstall once our entry was all it held.
    bool ours = false;
    // A file the client no longer reads our entry from: install and
    // uninstall only take an old one out.
    bool retired = false;
    // Written only when this folder exists (an edition of the client that
    // may be missing); every file is still cleaned on uninstall.
    std::optional<Location> only_when{};
    // A file beside it, used instead when that one exists.
    std::string_view preferred_name{};
};

struct CatalogueEntry {
    std::string_view id;
    std::string_view label;
    std::string_view display_name;
    std::optional<std::string_view> note;
    std::vector<Location> probes;   // folders whose existence (any one) marks the client installed
    std::vector<ConfigFile> files;  // the first is the client's main configuration
    // Also installed as a packaged app, whose own copy of the first file lies
    // below the package's folder (find_claude_msix_folder).
    bool packaged_app = false;
};

// The supported clients in their fixed order.
std::span<const CatalogueEntry> client_catalogue();

// The row of an id (exact match); nullptr for any other text.
const CatalogueEntry* find_client(std::string_view id);

// Display name for an id (exact match); any other text is returned unchanged.
std::string client_display_name(std::string_view id);

struct ClientInfo {
    std::string id;
    std::string label;
    bool detected = false;
    std::optional<std::string> note;
};

// The records as the page receives them: members id, label, detected, note
// (null when absent), in that order.
nlohmann::ordered_json client_infos_json(const std::vector<ClientInfo>& infos);

// The same as compact JSON text.
std::string to_json(const ClientInfo& info);
std::string to_json(const std::vector<ClientInfo>& infos);

}  // namespace orvyne::installer
