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

namespace orvyne::installer {

// The folder a client path hangs from (see locations.h).
enum class Base { home, roaming };

// What goes into a file. Entries that point at the endpoint differ only in
// the members a client needs besides "url".
struct EntryShape {
    enum class Kind {
        endpoint,      // mcpServers.orvyne = {"url", plus the members below}
        stdio_bridge,  // mcpServers.orvyne = {"command": the service, "args": ["--stdio-mcp", url]}
        server_list,   // experimental.modelContextProtocolServers gets one {"transport": ...} element
    };
    Kind kind = Kind::endpoint;
    std::string_view type{};          // "type" member; empty: none
    bool server_url = false;      // "serverUrl" beside "url"
    bool extension_defaults = false;  // "autoApprove": [] and "disabled": false
};

struct ConfigFile {
    Base base;
    std::vector<std::string_view> pieces;
    EntryShape shape;
    // The installer's own file: nothing of the user's lives there, so it is
    // deleted on uninstall once our entry was all it held.
    bool ours = false;
};

struct CatalogueEntry {
    std::string_view id;
    std::string_view label;
    std::string_view display_name;
    std::optional<std::string_view> note;
    Base probe_base;
    std::vector<std::string_view> probe;  // a folder whose existence marks the client installed
    std::vector<ConfigFile> files;        // the first is the client's main configuration
    // Also installed as a packaged app, whose own copy of the first file lies
    // below the package's folder (find_claude_msix_folder).
    bool packaged_app = false;
};

// The seven clients in their fixed order.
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

// Compact JSON, members id, label, detected, note (null when absent).
std::string to_json(const ClientInfo& info);
std::string to_json(const std::vector<ClientInfo>& infos);

}  // namespace orvyne::installer
