// A client's config file with arbitrary bytes, read and merged the way the
// installer does: a file rewritten whole must read back, and a file edited in
// place (JSON with comments, TOML) must afterwards hold our entry as written,
// and none once it is taken out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "installer/discovery/locations.h"
#include "installer/install/config_writers.h"

namespace fs = std::filesystem;
using namespace orvyne;

namespace {

const fs::path& home() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("orvyne-fuzz-config-" + std::to_string(std::random_device{}()));
        fs::create_directories(d / ".cursor");
        return d;
    }();
    return dir;
}

installer::EntryState state_of(Platform& p, const char* id) {
    auto states = installer::inspect_client_config(p, id, home().string(), (home() / "roaming").string());
    if (!states) std::abort();
    return states->front().state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const char* ids[] = {"cursor", "zed", "codex"};
    const char* id = ids[bytes[0] % 3];
    Platform& p = system_platform();
    const std::string roaming = (home() / "roaming").string();
    const auto folders = installer::client_folders(p, home().string(), roaming);
    const fs::path file = installer::client_config_files(*installer::find_client(id), folders).front().path;
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes) + 1, static_cast<std::streamsize>(size - 1));
    }
    auto written = installer::write_client_config(p, id, home().string(), roaming);
    if (!written) return 0;
    if (id == ids[0]) {
        if (!installer::read_config_json(p, file.string())) std::abort();
        return 0;
    }
    if (state_of(p, id) != installer::EntryState::current) std::abort();
    auto removed = installer::remove_client_config(p, id, home().string(), roaming);
    if (!removed || !*removed) std::abort();
    if (state_of(p, id) != installer::EntryState::absent) std::abort();
    return 0;
}
