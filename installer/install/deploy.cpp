/*
 * Places the service executable in the per-user service folder and takes it away again. Both paths
 * resolve the folder through service_folder. When a file already sits at the executable path, they
 * ask the platform to stop that executable and wait kStopPauseMs before touching the file. Removal
 * also deletes the native-host manifest in the same folder, and drops the folder itself only when
 * a listing shows it empty.
 */
#include "installer/install/deploy.h"

#include "installer/discovery/locations.h"
#include "installer/install/native_host.h"

namespace orvyne::installer {

namespace {
// Long enough for the OS to let go of a killed process's executable.
constexpr int kStopPauseMs = 500;
}  // namespace

Result<DeployedService> deploy_service(Platform& p, std::string_view image) {
    auto folder = service_folder(p);
    if (!folder) return fail(folder.error());
    if (auto made = p.create_dirs(*folder); !made)
        return fail("Failed to create Orvyne directory: " + made.error());

    std::string exe = join_path(*folder, service_executable_name(p), p.separator());
    if (p.metadata(exe)) {
        p.stop_service(exe);
        p.sleep_ms(kStopPauseMs);
    }
    if (auto written = p.write_executable(exe, image); !written)
        return fail("Failed to install " + std::string(service_executable_name(p)) + ": " + written.error());
    return DeployedService{*folder, exe};
}

Result<bool> remove_service(Platform& p) {
    auto folder = service_folder(p);
    if (!folder) return fail(folder.error());
    const char sep = p.separator();
    std::string exe = join_path(*folder, service_executable_name(p), sep);
    if (p.metadata(exe)) {
        p.stop_service(exe);
        p.sleep_ms(kStopPauseMs);
    }
    auto removed = p.remove_path(exe);
    if (!removed) return fail("Failed to remove " + std::string(service_executable_name(p)) + ": " + removed.error());
    auto manifest = p.remove_path(join_path(*folder, kNativeHostManifestFile, sep));
    if (!manifest) return fail("Failed to remove " + std::string(kNativeHostManifestFile) + ": " + manifest.error());
    // The folder goes only when nothing else of the user's is left in it.
    if (auto names = p.list_dir(*folder); names && names->empty()) (void)p.remove_path(*folder);
    // True when either the executable or the manifest was actually deleted, so a second run that
    // finds neither reports false.
    return *removed || *manifest;
}

}  // namespace orvyne::installer
