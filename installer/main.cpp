// The setup program's entry. Without options it is the wizard window; with
// options it is a silent command line over the same command surface, for
// scripted set-ups.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/shell/dispatcher.h"
#include "installer/shell/wizard_window.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

using orvyne::installer::DispatchOutcome;

constexpr const char* kUsage =
    "usage: orvyne-setup [--detect | --install <ids> | --help]\n"
    "\n"
    "  (no option)      open the setup wizard\n"
    "  --detect         print the supported AI clients and which are installed, as JSON\n"
    "  --install <ids>  install the bridge service and configure the given clients;\n"
    "                   <ids> is a comma-separated list, for example cursor,cline\n"
    "                   (claude-code, claude-desktop, cursor, windsurf, cline, roo-code, continue)\n"
    "  --help           show this help\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "orvyne-setup: %s\n%s", message.c_str(), kUsage);
    return 2;
}

void put_line(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
}

// Prints a resolved value with `print`; a rejection goes to standard error.
template <class Print>
int finish(const DispatchOutcome& outcome, Print print) {
    if (outcome.kind != DispatchOutcome::Kind::resolved) {
        put_line(stderr, outcome.value.is_string() ? outcome.value.get<std::string>() : outcome.value.dump());
        return 1;
    }
    print(outcome.value);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::vector<std::string> split_ids(std::string_view list) {
    std::vector<std::string> ids;
    while (!list.empty()) {
        auto comma = list.find(',');
        auto piece = list.substr(0, comma);
        if (!piece.empty()) ids.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return ids;
}

int run(const std::vector<std::string>& args) {
    auto& platform = orvyne::system_platform();
    if (args.empty()) return orvyne::installer::run_wizard_window(platform);
    const std::size_t argc = args.size() + 1;
    std::string_view option = args[0];
    if (option == "--help" || option == "-h") {
        if (argc > 2) return usage_error("--help takes no value");
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (option == "--detect") {
        if (argc > 2) return usage_error("--detect takes no value");
        return finish(orvyne::installer::dispatch(platform, "detect_clients", nlohmann::json::object()),
                      [](const nlohmann::ordered_json& v) { put_line(stdout, v.dump()); });
    }
    std::string_view ids;
    if (option == "--install") {
        if (argc != 3) return usage_error("--install needs one comma-separated list of client ids");
        ids = args[1];
    } else if (option.starts_with("--install=")) {
        if (argc > 2) return usage_error("unexpected argument '" + args[1] + "'");
        ids = option.substr(std::string_view("--install=").size());
    } else {
        return usage_error("unknown option '" + std::string(option) + "'");
    }
    nlohmann::json request = {{"selectedIds", split_ids(ids)}};
    return finish(orvyne::installer::dispatch(platform, "install", request), [](const nlohmann::ordered_json& v) {
        for (const auto& line : v) put_line(stdout, line.get<std::string>());
    });
}

}  // namespace

int main(int argc, char** argv) {
    try {
        auto args = orvyne::command_line_arguments(argc, argv);
        // The Windows program has no console of its own; the command line
        // borrows the terminal it was started from.
        if (!args.empty()) orvyne::attach_parent_console();
        orvyne::use_binary_standard_streams();
        return run(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvyne-setup: %s\n", e.what());
        return 1;
    }
}
