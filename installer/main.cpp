// The setup program's entry. Without options it is the wizard window; with
// options it is a silent command line over the same install, uninstall and
// detection runs the page uses, for scripted set-ups.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/discovery/detection.h"
#include "installer/install/embedded_service.h"
#include "installer/install/install_run.h"
#include "installer/shell/wizard_window.h"
#include "installer/status/status.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

using orvyne::installer::Step;

// Printed to standard output by --help and to standard error after every usage error.
constexpr const char* kUsage =
    "usage: orvyne-setup [--detect | --install <ids> | --uninstall [<ids>] | --status [<ids>] [--json] |\n"
    "                     --webview-info | --help]\n"
    "\n"
    "  (no option)        open the setup wizard\n"
    "  --detect           print the supported AI clients and which are installed, as JSON\n"
    "  --install <ids>    install the bridge service, register it with Chrome and every other\n"
    "                     Chromium browser found, and configure the given clients;\n"
    "                     <ids> is a comma-separated list, for example cursor,cline\n"
    "                     (claude-code, claude-desktop, cursor, windsurf, cline, roo-code, continue,\n"
    "                     vscode, copilot-cli, gemini-cli, qwen-code, codex, opencode, zed, lm-studio)\n"
    "  --uninstall        remove the entries of every client, the browsers' native host\n"
    "                     registrations and the service; with <ids>, only those clients' entries\n"
    "  --status [<ids>]   check everything the AI clients need to reach the browser's tabs, one\n"
    "                     line each, with a fix for every line that is not \u2713: the service, its\n"
    "                     manifest, each browser's registration, the running service and the port,\n"
    "                     and each client's entry (with <ids>, only those clients); changes nothing\n"
    "  --status --json    the same as one JSON object\n"
    "  --webview-info     Windows: print how the WebView2 runtime is found (every registry value\n"
    "                     and variable read), the runtime and data folder chosen, and whether it\n"
    "                     starts; exit 0 when it does, 101 when not\n"
    "  --help             show this help\n"
    "\n"
    "Exit status of --install and --uninstall: 0 every step done; 1 failed (the reason on\n"
    "standard error); 3 done with warnings (a line starting with the warning sign: an unknown\n"
    "id, a client not configured, a browser not registered). 2 is a usage error.\n"
    "Exit status of --status: 0 every check passed; 3 warnings; 1 broken (the service is missing,\n"
    "no browser's registration reaches it, or another program holds its port).\n";

// Exit status of a run whose steps were printed.
constexpr int kDoneWithWarnings = 3;

// Every argument mistake ends here with status 2, after the message and the full usage text.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "orvyne-setup: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Writes the string's bytes as they are, then one '\n'.
void put_line(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
}

// One line per step, marked by its outcome; the reason of a failed run goes
// to standard error.
int print_steps(const orvyne::Result<std::vector<Step>>& steps) {
    // A failed run prints only its reason and exits 1; no step lines are written.
    if (!steps) {
        put_line(stderr, steps.error());
        return 1;
    }
    for (const auto& step : *steps)
        put_line(stdout, (step.outcome == Step::Outcome::done ? "\u2713  " : "\u26A0  ") + step.text);
    // A failed flush, for example into a closed pipe, turns even a clean run into status 1.
    if (std::fflush(stdout) != 0) return 1;
    return orvyne::installer::has_warning(*steps) ? kDoneWithWarnings : 0;
}

// Empty pieces are dropped: "cursor,,cline," gives {"cursor", "cline"}, and an empty list gives an
// empty vector.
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

// --status [<ids>] [--json], in any order; --status=<ids> too.
int status(orvyne::Platform& platform, const std::vector<std::string>& args) {
    // nullopt means no ids were given. "--status=" with nothing after it gives a set but empty
    // vector instead.
    std::optional<std::vector<std::string>> ids;
    bool json = false;
    // run only sends "--status" (8 bytes) or "--status=..." here, so a longer first argument is
    // the '=' form; substr(9) skips "--status=", so "--status=zed" gives {"zed"}.
    if (args[0].size() > 8) ids = split_ids(std::string_view(args[0]).substr(9));
    for (std::size_t i = 1; i < args.size(); ++i) {
        // --json is accepted once, and a plain id list only when no ids were given yet. For
        // example, "--status=zed cline" and "--json --json" are usage errors.
        if (args[i] == "--json" && !json)
            json = true;
        else if (!ids && !args[i].starts_with("--"))
            ids = split_ids(args[i]);
        else
            return usage_error("unexpected argument '" + args[i] + "'");
    }
    auto out = orvyne::installer::run_status(platform, ids, json, orvyne::installer::embedded_service_image());
    if (!out) {
        put_line(stderr, out.error());
        return 1;
    }
    std::fwrite(out->text.data(), 1, out->text.size(), stdout);
    // The status report chooses the exit code (0, 3 or 1); only a failed flush overrides it.
    return std::fflush(stdout) == 0 ? out->exit_code : 1;
}

int run(const std::vector<std::string>& args) {
    auto& platform = orvyne::system_platform();
    // No arguments at all opens the wizard, which has its own exit status.
    if (args.empty()) return orvyne::installer::run_wizard_window(platform);
    // Counts the program name like the process argc, so "argc > 2" means something follows the
    // option.
    const std::size_t argc = args.size() + 1;
    std::string_view option = args[0];
    if (option == "--help" || option == "-h") {
        if (argc > 2) return usage_error("--help takes no value");
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (option == "--detect") {
        if (argc > 2) return usage_error("--detect takes no value");
        auto clients = orvyne::installer::detect_clients(platform);
        if (!clients) {
            put_line(stderr, clients.error());
            return 1;
        }
        put_line(stdout, orvyne::installer::to_json(*clients));
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (option == "--webview-info") {
        if (argc > 2) return usage_error("--webview-info takes no value");
        return orvyne::installer::run_webview_info(platform);
    }
    if (option == "--uninstall" || option.starts_with("--uninstall=")) {
        std::optional<std::vector<std::string>> ids;
        // "--uninstall" alone leaves ids unset (every client), "--uninstall a,b" limits the run to
        // those ids, and anything more is named in the error.
        if (option == "--uninstall") {
            if (argc > 3) return usage_error("unexpected argument '" + args[2] + "'");
            if (argc == 3) ids = split_ids(args[1]);
        } else {
            if (argc > 2) return usage_error("unexpected argument '" + args[1] + "'");
            // "--uninstall=" with nothing after it gives an empty id list, not an unset one.
            ids = split_ids(option.substr(std::string_view("--uninstall=").size()));
        }
        return print_steps(orvyne::installer::run_uninstall(platform, ids));
    }
    // Status parses its own arguments, since they may come in any order.
    if (option == "--status" || option.starts_with("--status=")) return status(platform, args);
    std::string_view ids;
    if (option == "--install") {
        // Install has no default client set: exactly one list must follow.
        if (argc != 3) return usage_error("--install needs one comma-separated list of client ids");
        ids = args[1];
    } else if (option.starts_with("--install=")) {
        if (argc > 2) return usage_error("unexpected argument '" + args[1] + "'");
        ids = option.substr(std::string_view("--install=").size());
    } else {
        // Anything else, including bare ids given without an option, is a usage error.
        return usage_error("unknown option '" + std::string(option) + "'");
    }
    return print_steps(
        orvyne::installer::run_install(platform, split_ids(ids), orvyne::installer::embedded_service_image()));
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
