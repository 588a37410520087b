/*
 * Writes the browser native-messaging manifest for the bridge service and registers it with each
 * browser. register_native_host builds the allowed origins from three sources: the published ID, a
 * valid development ID from the environment, and the well-formed origins of any manifest already
 * on disk. native_host_manifest turns those origins into the manifest bytes. The manifest file is
 * written first, then each present browser gets a registration pointing at that file path and
 * holding the same bytes. unregister_native_host undoes only the registrations.
 */
#include "installer/install/native_host.h"

#include <set>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "installer/discovery/browsers.h"

namespace orvyne::installer {

namespace {

// A well-formed origin is these 19 bytes, 32 ID letters and a final '/', so exactly 52 bytes.
constexpr std::string_view kOriginPrefix = "chrome-extension://";
constexpr std::size_t kIdLength = 32;

// Origins once allowed stay allowed, so an extension installed from a
// development build keeps working after a later run without the variable.
void carry_over_origins(std::set<std::string>& origins, const std::string& old_manifest) {
    // Exceptions are off, so a missing manifest (empty text) or a malformed one only yields a
    // discarded value and adds no origins.
    auto doc = nlohmann::json::parse(old_manifest, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return;
    auto it = doc.find("allowed_origins");
    if (it == doc.end() || !it->is_array()) return;
    // Entries that are not strings or fail the strict origin check are dropped silently, so a
    // hand-added origin of another form does not survive a rerun.
    for (const auto& element : *it) {
        if (element.is_string() && is_well_formed_origin(element.get_ref<const std::string&>()))
            origins.insert(element.get<std::string>());
    }
}

}  // namespace

std::string extension_origin(std::string_view id) { return std::string(kOriginPrefix) + std::string(id) + "/"; }

bool is_well_formed_origin(std::string_view s) {
    // The exact length test leaves no room for a path after the ID, so only the prefix, the 32
    // letters and '/' can pass.
    return s.size() == kOriginPrefix.size() + kIdLength + 1 && s.starts_with(kOriginPrefix) && s.ends_with('/') &&
           is_valid_extension_id(s.substr(kOriginPrefix.size(), kIdLength));
}

bool is_valid_extension_id(std::string_view id) {
    if (id.size() != kIdLength) return false;
    for (char c : id)
        if (c < 'a' || c > 'z') return false;
    return true;
}

std::string native_host_manifest(const std::string& executable_path, const std::string& dev_id,
                                 const std::string& old_manifest) {
    // A std::set sorts the origins and drops duplicates, so a development ID equal to the
    // published one, or an origin already in the old manifest, appears once.
    std::set<std::string> origins{extension_origin(kPublishedExtensionId)};
    // An unset or malformed development ID is ignored rather than failing the registration.
    if (is_valid_extension_id(dev_id)) origins.insert(extension_origin(dev_id));
    carry_over_origins(origins, old_manifest);

    nlohmann::json manifest = {
        {"allowed_origins", origins},
        {"description", "Orvyne MCP bridge \u2014 connects Orvyne extension to AI clients"},
        {"name", kNativeHostName},
        {"path", executable_path},
        {"type", "stdio"},
    };
    // A path that is not valid UTF-8 is written with replacement characters
    // rather than failing the whole registration.
    return dump_text(manifest, 2) + "\n";
}

Result<std::vector<HostRegistration>> register_native_host(Platform& p, const std::string& service_folder,
                                                           const std::string& executable_path) {
    // Checked before anything is written, so a bad constant fails the run with no file or registry
    // change.
    if (!is_valid_extension_id(kPublishedExtensionId))
        return fail(std::string("Invalid extension ID: ") + kPublishedExtensionId);

    std::string dev_id;
    if (auto v = p.env("ORVYNE_DEV_EXT_ID"); v.state == EnvState::set) dev_id = v.value;

    std::string manifest_path = join_path(service_folder, kNativeHostManifestFile, p.separator());
    std::string old_manifest;
    // An unreadable or absent manifest leaves old_manifest empty, which carries over nothing.
    if (auto old = p.read_file(manifest_path)) old_manifest = std::move(*old);

    std::string bytes = native_host_manifest(executable_path, dev_id, old_manifest);
    // The file is written before any browser registration, so a write failure stops the run before
    // any browser is pointed at the file.
    if (auto written = p.write_file(manifest_path, bytes); !written)
        return fail("Failed to write native host manifest: " + written.error());

    auto places = browser_places(p);
    if (!places) return fail(places.error());
    std::vector<HostRegistration> out;
    for (const auto& place : *places) {
        // Each browser's outcome is kept separately, so one failed registration does not stop the
        // rest.
        if (!browser_present(p, place)) continue;
        out.push_back({std::string(place.row->name),
                       p.register_native_host(place.hosts, kNativeHostName, manifest_path, bytes)});
    }
    return out;
}

Result<std::vector<HostRemoval>> unregister_native_host(Platform& p) {
    auto places = browser_places(p);
    if (!places) return fail(places.error());
    std::vector<HostRemoval> out;
    // No presence check here, so registrations left behind by a browser that is no longer found
    // are still removed.
    for (const auto& place : *places)
        out.push_back({std::string(place.row->name), p.unregister_native_host(place.hosts, kNativeHostName)});
    return out;
}

}  // namespace orvyne::installer
