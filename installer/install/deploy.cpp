#include "installer/install/deploy.h"

#include "installer/discovery/locations.h"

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

}  // namespace orvyne::installer
