// A client's config file with arbitrary bytes, read and merged the way the
// installer does; what it writes must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "installer/install/config_writers.h"

namespace fs = std::filesystem;
using namespace orvyne;

namespace {

const fs::path& home() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orvyne-fuzz-config-" + std::to_string(std::random_device{}()));
        fs::create_directories(d / ".cursor");
        fs::create_directories(d / ".continue");
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const bool continue_list = bytes[0] & 1;
    const fs::path file = continue_list ? home() / ".continue/config.json" : home() / ".cursor/mcp.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes) + 1, static_cast<std::streamsize>(size - 1));
    }
    Platform& p = system_platform();
    auto written = installer::write_client_config(p, continue_list ? "continue" : "cursor", home().string(),
                                                  (home() / "roaming").string());
    if (written) {
        auto again = installer::read_config_json(p, file.string());
        if (!again) std::abort();
    }
    return 0;
}
