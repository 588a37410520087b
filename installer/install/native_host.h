// Tells Chrome where the bridge service is: the host manifest next to the
// service and the per-user registration that points Chrome to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

inline constexpr const char* kNativeHostName = "com.orvyne.mcp";
inline constexpr const char* kNativeHostManifestFile = "orvyne-native-host.json";
inline constexpr const char* kPublishedExtensionId = "nbdjhkgolfpeamcinbodhfkgjelpamci";

// Exactly 32 characters, each a lower-case ASCII letter.
bool is_valid_extension_id(std::string_view id);

// "chrome-extension://{id}/".
std::string extension_origin(std::string_view id);

// An origin the installer writes: "chrome-extension://", a valid ID, "/".
bool is_well_formed_origin(std::string_view origin);

// The manifest bytes for these origins (sorted, unique) and executable path:
// two-space indent, keys in byte order, non-ASCII unescaped, one final LF.
std::string native_host_manifest(const std::string& executable_path, const std::string& dev_id,
                                 const std::string& old_manifest);

struct HostRegistration {
    std::string browser;   // the browser table's name, e.g. "Chrome"
    Result<void> outcome;  // the platform's "Registry ..." failure text
};

// Writes service_folder/orvyne-native-host.json (allowing the published
// extension, a valid ORVYNE_DEV_EXT_ID and every well-formed origin of the
// earlier manifest), then registers it with every browser of the browser
// table that is present (Chrome always), in table order, one outcome each.
// Fails as a whole, registering nothing, with "Invalid extension ID: {}",
// "Failed to write native host manifest: {}" or when the browsers' folders
// cannot be worked out.
Result<std::vector<HostRegistration>> register_native_host(Platform& p, const std::string& service_folder,
                                                           const std::string& executable_path);

struct HostRemoval {
    std::string browser;
    Result<bool> outcome;  // true: a registration was removed
};

// Removes the registration from every browser of the table, present or not,
// in table order. Leaves the manifest file alone (the caller removes it with
// the service).
Result<std::vector<HostRemoval>> unregister_native_host(Platform& p);

}  // namespace orvyne::installer
