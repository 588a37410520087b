/*
 * Works out, for the current user, where each supported Chromium browser keeps its profile and
 * reads native-messaging hosts. browser_table is one static list of rows. browser_places joins
 * each row's folder pieces onto a single base folder: the local application-data folder on
 * Windows, the XDG config home elsewhere. It carries the row's registry key alongside.
 * browser_present then decides from the row's flag, or from whether the profile folder exists, if
 * a host is registered for it.
 */
#include "installer/discovery/browsers.h"

#include "installer/discovery/locations.h"

namespace orvyne::installer {

namespace {

constexpr std::string_view kChromeKey = "Software\\Google\\Chrome\\NativeMessagingHosts";

// Each piece is joined onto base in turn with sep, in the order given.
std::string append(std::string base, const std::vector<std::string_view>& pieces, char sep) {
    for (auto piece : pieces) base = join_path(std::move(base), piece, sep);
    return base;
}

// Chromium browsers follow the XDG rule for their own folders: a relative
// XDG_CONFIG_HOME is ignored.
Result<std::string> config_home(Platform& p) {
    // Only a set, absolute value is used. For example, "cfg" is ignored and home + ".config" is
    // taken instead.
    if (auto x = p.env("XDG_CONFIG_HOME"); x.state == EnvState::set && x.value.starts_with('/')) return x.value;
    auto home = home_directory(p);
    // A failed home lookup is passed on unchanged.
    if (!home) return home;
    return join_path(*home, ".config", p.separator());
}

}  // namespace

const std::vector<BrowserRow>& browser_table() {
    // Brave and Vivaldi on Windows read Chrome's key.
    static const std::vector<BrowserRow> rows{
        {"Chrome", true, {"google-chrome"}, {"Google", "Chrome", "User Data"}, kChromeKey},
        {"Chromium", false, {"chromium"}, {"Chromium", "User Data"}, "Software\\Chromium\\NativeMessagingHosts"},
        {"Edge", false, {"microsoft-edge"}, {"Microsoft", "Edge", "User Data"},
         "Software\\Microsoft\\Edge\\NativeMessagingHosts"},
        {"Brave", false, {"BraveSoftware", "Brave-Browser"}, {"BraveSoftware", "Brave-Browser", "User Data"}, kChromeKey},
        {"Vivaldi", false, {"vivaldi"}, {"Vivaldi", "User Data"}, kChromeKey},
    };
    return rows;
}

Result<std::vector<BrowserPlace>> browser_places(Platform& p) {
    const char sep = p.separator();
    const bool windows = p.os_kind() == OsKind::windows;
    auto base = windows ? local_app_data(p) : config_home(p);
    if (!base) return fail(base.error());
    std::vector<BrowserPlace> places;
    places.reserve(browser_table().size());
    for (const auto& row : browser_table()) {
        BrowserPlace place{&row, {}, {}};
        // Windows uses the user_data_folder pieces; other systems use config_folder.
        place.profile_folder = append(*base, windows ? row.user_data_folder : row.config_folder, sep);
        // Only POSIX reads the folder; Windows goes by the key.
        place.hosts.folder = join_path(place.profile_folder, "NativeMessagingHosts", sep);
        place.hosts.registry_key = std::string(row.registry_key);
        places.push_back(std::move(place));
    }
    return places;
}

bool browser_present(Platform& p, const BrowserPlace& place) {
    // Rows marked always return before the metadata call, so no file-system lookup happens for
    // them.
    return place.row->always || p.metadata(place.profile_folder).ok();
}

}  // namespace orvyne::installer
