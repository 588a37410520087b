// Tells Chrome where the bridge service is: the host manifest next to the
// service and the per-user registration that points Chrome to it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

inline constexpr const char* kNativeHostName = "com.orvyne.mcp";
inline constexpr const char* kNativeHostManifestFile = "orvyne-native-host.json";
inline constexpr const char* kPublishedExtensionId = "nbdjhkgolfpeamcinbodhfkgjelpamci";

// Exactly 32 characters, each a lower-case ASCII letter.
bool is_valid_extension_id(std::string_view id);

// The manifest bytes for these origins (sorted, unique) and executable path:
// two-space indent, keys in byte order, non-ASCII unescaped, one final LF.
std::string native_host_manifest(const std::string& executable_path, const std::string& dev_id,
                                 const std::string& old_manifest);

// Writes service_folder/orvyne-native-host.json (allowing the published
// extension, a valid ORVYNE_DEV_EXT_ID and every well-formed origin of the
// earlier manifest), then registers it with Chrome. Failure texts:
// "Invalid extension ID: {}", "Failed to write native host manifest: {}",
// and the platform's "Registry create_subkey failed: {}" /
// "Registry set_value failed: {}".
Result<void> register_native_host(Platform& p, const std::string& service_folder,
                                  const std::string& executable_path);

}  // namespace orvyne::installer
