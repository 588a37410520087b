// The Chromium browsers the extension runs in, and where each one reads
// per-user native-messaging hosts. Supporting another browser is one row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

struct BrowserRow {
    std::string_view name;  // in log lines: "Registered {} native messaging host"
    // Registered whether or not the browser's profile folder is found.
    bool always = false;
    // Linux: the browser's folder below the XDG config home; its hosts lie
    // in NativeMessagingHosts inside it.
    std::vector<std::string_view> config_folder;
    // Windows: the profile folder below the local application-data folder,
    // and the key (below HKEY_CURRENT_USER) whose subkeys name host
    // manifests. Some browsers read another browser's key.
    std::vector<std::string_view> user_data_folder;
    std::string_view registry_key;
};

// The browsers in a fixed order, Chrome first.
const std::vector<BrowserRow>& browser_table();

struct BrowserPlace {
    const BrowserRow* row;
    std::string profile_folder;  // exists when the browser is installed for this user
    NativeHostLocation hosts;
};

// Every row with its folders worked out for this OS and user: on Windows
// below the local application-data folder, elsewhere below
// $XDG_CONFIG_HOME (when absolute) or home + ".config". Fails only with
// "could not determine home directory".
Result<std::vector<BrowserPlace>> browser_places(Platform& p);

// Whether the native host is registered for the browser on install: always
// for the rows that say so, else when its profile folder exists.
bool browser_present(Platform& p, const BrowserPlace& place);

}  // namespace orvyne::installer
