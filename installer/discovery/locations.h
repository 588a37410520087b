// Base folders and per-client locations. Every folder is worked out afresh at
// each call; nothing is cached.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "installer/discovery/client_info.h"
#include "platform/platform.h"

namespace orvyne::installer {

inline constexpr const char* kNoHomeDirectory = "could not determine home directory";

// Fails with kNoHomeDirectory when the platform reports no home folder.
Result<std::string> home_directory(Platform& p);
// APPDATA when set and valid Unicode, else home + "AppData" + "Roaming".
Result<std::string> roaming_app_data(Platform& p);
// LOCALAPPDATA when set and valid Unicode, else home + "AppData" + "Local".
Result<std::string> local_app_data(Platform& p);

// local app data + "Packages" + first entry (listing order) beginning with
// "Claude_" + "LocalCache" + "Roaming" + "Claude"; nullopt when none. Never fails.
std::optional<std::string> find_claude_msix_folder(Platform& p);

// roaming app data + "Orvyne".
Result<std::string> service_folder(Platform& p);
// service folder + the service executable's file name.
Result<std::string> service_executable_path(Platform& p);
// "orvyne-mcp-service.exe" on Windows, "orvyne-mcp-service" elsewhere.
const char* service_executable_name(const Platform& p);

// base + each piece in turn, joined with sep (see join_path).
std::string join_pieces(std::string base, std::initializer_list<std::string_view> pieces, char sep);

// Every base folder a client path can hang from, worked out once for one
// operation.
struct ClientFolders {
    std::string home;
    std::string roaming;
    std::string config_home;
    std::string codex_home;
    std::string cline_home;
    std::string cline_data;
    char sep = '/';
    bool windows = false;  // which of a location's pieces apply
};

// The folders from the platform's environment: XDG_CONFIG_HOME, CODEX_HOME,
// CLINE_DIR and CLINE_DATA_DIR when set, valid Unicode and not empty, else
// their places below home.
ClientFolders client_folders(Platform& p, const std::string& home, const std::string& roaming);
// The same with none of those variables set; Windows when sep is '\\'.
ClientFolders default_client_folders(const std::string& home, const std::string& roaming, char sep);

// The location's base folder joined with its pieces (posix_pieces off
// Windows, when the row has them).
std::string location_path(const Location& where, const ClientFolders& folders);

struct ClientFile {
    std::string path;
    const ConfigFile* file;  // the catalogue's row: entry shape and ownership
};

// Every file of the client's row, in the row's order.
std::vector<ClientFile> client_config_files(const CatalogueEntry& client, const ClientFolders& folders);
std::vector<ClientFile> client_config_files(const CatalogueEntry& client, const std::string& home,
                                            const std::string& roaming, char sep);

// For a client also installed as a packaged app: its copy of the main file
// below the package folder found now; nullopt when there is none.
std::optional<std::string> packaged_app_config_path(Platform& p, const CatalogueEntry& client);

}  // namespace orvyne::installer
