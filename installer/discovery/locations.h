// Base folders and per-client locations. Every folder is worked out afresh at
// each call; nothing is cached.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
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
const char* service_executable_name();

}  // namespace orvyne::installer
