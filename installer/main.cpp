// The setup program's entry. `--detect` prints which AI clients are installed.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "installer/discovery/detection.h"
#include "platform/platform.h"

namespace {

int detect() {
    auto infos = orvyne::installer::detect_clients(orvyne::system_platform());
    if (!infos) {
        std::fprintf(stderr, "%s\n", infos.error().c_str());
        return 1;
    }
    std::string out = orvyne::installer::to_json(*infos) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 2 && std::string_view(argv[1]) == "--detect") return detect();
        std::fprintf(stderr, "usage: orvyne-setup --detect\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
