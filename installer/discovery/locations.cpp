/*
 * Works out the folders and paths where the installer looks for client config files and puts its
 * own service. Base folders come from the platform's home folder and environment variables.
 * ClientFolders gathers them for one operation, and location_path joins a catalogue location's
 * pieces onto the base it names. A missing home folder travels up as a failure, while the
 * packaged-app lookup turns every failure into nullopt.
 */
#include "installer/discovery/locations.h"

#include <vector>

#include "common/utf8.h"
#include "installer/discovery/client_info.h"

namespace orvyne::installer {

namespace {

const std::string& base_folder(Base base, const ClientFolders& f) {
    // cline_data breaks out to the shared return below, so any Base value not matched here also
    // gives cline_data.
    switch (base) {
    case Base::home:
        return f.home;
    case Base::roaming:
        return f.roaming;
    case Base::config_home:
        return f.config_home;
    case Base::codex_home:
        return f.codex_home;
    case Base::cline_home:
        return f.cline_home;
    case Base::cline_data:
        break;
    }
    return f.cline_data;
}

// An environment folder is used as given when set and valid Unicode;
// otherwise it hangs below the home folder.
Result<std::string> env_folder(Platform& p, std::string_view name, std::string_view fallback_leaf) {
    EnvValue v = p.env(name);
    // Only the set state is taken as given; every other state falls back to the home-based folder.
    if (v.state == EnvState::set) return v.value;
    auto home = home_directory(p);
    if (!home) return home;
    // Example: home "C:\Users\a" with leaf "Roaming" gives "C:\Users\a\AppData\Roaming".
    return join_pieces(*home, {"AppData", fallback_leaf}, p.separator());
}

}  // namespace

Result<std::string> home_directory(Platform& p) {
    auto h = p.home_directory();
    // Turns the platform's empty answer into the kNoHomeDirectory failure that every caller passes
    // on.
    if (!h) return fail(kNoHomeDirectory);
    return *h;
}

Result<std::string> roaming_app_data(Platform& p) { return env_folder(p, "APPDATA", "Roaming"); }

Result<std::string> local_app_data(Platform& p) { return env_folder(p, "LOCALAPPDATA", "Local"); }

std::optional<std::string> find_claude_msix_folder(Platform& p) {
    auto local = local_app_data(p);
    if (!local) return std::nullopt;
    const char sep = p.separator();
    std::string packages = join_path(*local, "Packages", sep);
    auto names = p.list_dir(packages);
    // A missing or unreadable Packages folder means no packaged app, not an error.
    if (!names) return std::nullopt;
    constexpr std::string_view kPrefix = "Claude_";
    for (const auto& name : *names) {
        // Names that are not valid UTF-8 are skipped, so they never become part of a returned
        // path.
        if (!is_valid_utf8(name)) continue;
        // A file counts as much as a folder: only the name decides.
        if (name.size() >= kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0)
            return join_pieces(packages, {name, "LocalCache", "Roaming", "Claude"}, sep);
    }
    return std::nullopt;
}

Result<std::string> service_folder(Platform& p) {
    auto roaming = roaming_app_data(p);
    if (!roaming) return roaming;
    return join_path(*roaming, "Orvyne", p.separator());
}

Result<std::string> service_executable_path(Platform& p) {
    auto folder = service_folder(p);
    if (!folder) return folder;
    return join_path(*folder, service_executable_name(p), p.separator());
}

const char* service_executable_name(const Platform& p) {
    // Chosen by the platform's reported OS, not by the separator.
    return p.os_kind() == OsKind::windows ? "orvyne-mcp-service.exe" : "orvyne-mcp-service";
}

std::string join_pieces(std::string base, std::initializer_list<std::string_view> pieces, char sep) {
    for (auto piece : pieces) base = join_path(std::move(base), piece, sep);
    return base;
}

ClientFolders default_client_folders(const std::string& home, const std::string& roaming, char sep) {
    ClientFolders f;
    f.home = home;
    f.roaming = roaming;
    f.sep = sep;
    // The separator alone decides here; client_folders overrides this with the platform's OS kind.
    f.windows = sep == '\\';
    f.config_home = join_path(home, ".config", sep);
    f.codex_home = join_path(home, ".codex", sep);
    f.cline_home = join_path(home, ".cline", sep);
    f.cline_data = join_path(f.cline_home, "data", sep);
    return f;
}

ClientFolders client_folders(Platform& p, const std::string& home, const std::string& roaming) {
    ClientFolders f = default_client_folders(home, roaming, p.separator());
    f.windows = p.os_kind() == OsKind::windows;
    auto from_env = [&](std::string_view name, std::string& folder) {
        EnvValue v = p.env(name);
        // An empty value counts as unset, so the default below home stays.
        if (v.state == EnvState::set && !v.value.empty()) folder = v.value;
    };
    from_env("XDG_CONFIG_HOME", f.config_home);
    from_env("CODEX_HOME", f.codex_home);
    from_env("CLINE_DIR", f.cline_home);
    // This must run after CLINE_DIR and before CLINE_DATA_DIR. With CLINE_DIR="/x", cline_data
    // becomes "/x/data" unless CLINE_DATA_DIR then replaces it.
    f.cline_data = join_path(f.cline_home, "data", f.sep);
    from_env("CLINE_DATA_DIR", f.cline_data);
    return f;
}

std::string location_path(const Location& where, const ClientFolders& folders) {
    std::string path = base_folder(where.base, folders);
    // Off Windows, posix_pieces win only when the row has some; otherwise the same pieces serve
    // every OS.
    const auto& pieces = !folders.windows && !where.posix_pieces.empty() ? where.posix_pieces : where.pieces;
    for (auto piece : pieces) path = join_path(std::move(path), piece, folders.sep);
    return path;
}

std::vector<ClientFile> client_config_files(const CatalogueEntry& client, const ClientFolders& folders) {
    std::vector<ClientFile> out;
    out.reserve(client.files.size());
    // file points into the catalogue entry's own list, so it stays valid only as long as that
    // entry does.
    for (const auto& f : client.files) out.push_back({location_path(f.where, folders), &f});
    return out;
}

std::vector<ClientFile> client_config_files(const CatalogueEntry& client, const std::string& home,
                                            const std::string& roaming, char sep) {
    return client_config_files(client, default_client_folders(home, roaming, sep));
}

std::optional<std::string> packaged_app_config_path(Platform& p, const CatalogueEntry& client) {
    if (!client.packaged_app) return std::nullopt;
    auto folder = find_claude_msix_folder(p);
    if (!folder) return std::nullopt;
    // Uses the first file's last piece, its file name, under the package folder instead of the
    // traditional folders.
    return join_path(*folder, client.files.front().where.pieces.back(), p.separator());
}

}  // namespace orvyne::installer
