// The setup program's entry. Without options it is the wizard window; with
// options it is a silent command line over the same command surface, for
// scripted set-ups.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/install/install_run.h"
#include "installer/shell/dispatcher.h"
#include "installer/shell/wizard_window.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

using orvyne::installer::DispatchOutcome;

constexpr const char* kUsage =
    "usage: orvyne-setup [--detect | --install <ids> | --uninstall [<ids>] | --webview-info | --help]\n"
    "\n"
    "  (no option)        open the setup wizard\n"
    "  --detect           print the supported AI clients and which are installed, as JSON\n"
    "  --install <ids>    install the bridge service, register it with Chrome and every other\n"
    "                     Chromium browser found, and configure the given clients;\n"
    "                     <ids> is a comma-separated list, for example cursor,cline\n"
    "                     (claude-code, claude-desktop, cursor, windsurf, cline, roo-code, continue)\n"
    "  --uninstall        remove the entries of every client, the browsers' native host\n"
    "                     registrations and the service; with <ids>, only those clients' entries\n"
    "  --webview-info     Windows: print how the WebView2 runtime is found (every registry value\n"
    "                     and variable read), the runtime and data folder chosen, and whether it\n"
    "                     starts; exit 0 when it does, 101 when not\n"
    "  --help             show this help\n"
    "\n"
    "Exit status of --install and --uninstall: 0 every step done; 1 failed (the reason on\n"
    "standard error); 3 done with warnings (a line starting with the warning sign: an unknown\n"
    "id, a client not configured, a browser not registered). 2 is a usage error.\n";

// Exit status of a run whose log lines were printed.
constexpr int kDoneWithWarnings = 3;

int usage_error(const std::string& message) {
    std::fprintf(stderr, "orvyne-setup: %s\n%s", message.c_str(), kUsage);
    return 2;
}

void put_line(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
}

// Prints a resolved value with `print`; a rejection goes to standard error.
// `print` returns the exit status for what it printed.
template <class Print>
int finish(const DispatchOutcome& outcome, Print print) {
    if (outcome.kind != DispatchOutcome::Kind::resolved) {
        put_line(stderr, outcome.value.is_string() ? outcome.value.get<std::string>() : outcome.value.dump());
        return 1;
    }
    int status = print(outcome.value);
    return std::fflush(stdout) == 0 ? status : 1;
}

int print_log(const nlohmann::ordered_json& lines) {
    bool warned = false;
    for (const auto& line : lines) {
        const auto& text = line.get_ref<const std::string&>();
        put_line(stdout, text);
        warned = warned || orvyne::installer::is_warning_line(text);
    }
    return warned ? kDoneWithWarnings : 0;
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
                      [](const nlohmann::ordered_json& v) {
                          put_line(stdout, v.dump());
                          return 0;
                      });
    }
    if (option == "--webview-info") {
        if (argc > 2) return usage_error("--webview-info takes no value");
        return orvyne::installer::run_webview_info(platform);
    }
    if (option == "--uninstall" || option.starts_with("--uninstall=")) {
        std::optional<std::vector<std::string>> ids;
        if (option == "--uninstall") {
            if (argc > 3) return usage_error("unexpected argument '" + args[2] + "'");
            if (argc == 3) ids = split_ids(args[1]);
        } else {
            if (argc > 2) return usage_error("unexpected argument '" + args[1] + "'");
            ids = split_ids(option.substr(std::string_view("--uninstall=").size()));
        }
        auto log = orvyne::installer::run_uninstall(platform, ids);
        DispatchOutcome outcome;
        outcome.kind = log ? DispatchOutcome::Kind::resolved : DispatchOutcome::Kind::rejected;
        outcome.value = log ? nlohmann::ordered_json(*log) : nlohmann::ordered_json(log.error());
        return finish(outcome, print_log);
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
    return finish(orvyne::installer::dispatch(platform, "install", request), print_log);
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
