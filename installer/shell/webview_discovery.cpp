/*
 * Decides which WebView2 runtime the Windows window would load, reading the machine only through
 * DiscoverySource and logging each read as a step. A Lookup first resolves the user data folder.
 * It then uses a browser-folder override if a variable or policy names one; otherwise it walks the
 * release channels, trying ClientState and then Clients entries. The first candidate that parses,
 * meets the minimum version and has its library on disk wins, and the first turn-down reason
 * becomes the failure. discovery_report turns the result into report lines.
 */
#include "installer/shell/webview_discovery.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace orvyne::installer::webview {
namespace {

constexpr std::string_view kClientStateKey = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\";
constexpr std::string_view kClientsKey = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
// The value of a ClientState entry that names the runtime's version folder.
constexpr std::string_view kClientStateValue = "EBWebView";
// Where EdgeUpdate puts the runtime of the stable channel when the
// registry names no location.
constexpr std::string_view kDefaultRuntimeFolder = "Microsoft\\EdgeWebView\\Application";

// Collapses trailing separators to a single backslash. join("C:\\a\\", "b") gives "C:\\a\\b", and
// an empty base gives just the piece.
std::string join(std::string base, std::string_view piece) {
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    if (!base.empty()) base += '\\';
    base += piece;
    return base;
}

std::string_view trim_separators(std::string_view path) {
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
    return path;
}

std::string_view last_component(std::string_view path) {
    path = trim_separators(path);
    const auto cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view parent_of(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    // A bare file name such as "setup.exe" has an empty parent, so a relative override then joins
    // to the piece alone.
    return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

// "C:\x", "C:/x", "\\server\share" and "\x" are anchored; anything else is
// taken relative to the program's folder.
bool is_relative(std::string_view path) {
    if (path.empty()) return true;
    if (path[0] == '\\' || path[0] == '/') return false;
    // Any second character ':' anchors the path, so drive-relative "C:x" is treated as anchored,
    // while "rt" or "" is relative.
    return !(path.size() >= 2 && path[1] == ':');
}

const char* root_name(RegistryRoot root) { return root == RegistryRoot::current_user ? "HKCU" : "HKLM"; }

const char* view_name(RegistryView view) { return view == RegistryView::view_32 ? "32-bit view" : "64-bit view"; }

// No escaping is done; this is only for reading.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string version_text(const RuntimeVersion& v) {
    return std::to_string(v.parts[0]) + "." + std::to_string(v.parts[1]) + "." + std::to_string(v.parts[2]) + "." +
           std::to_string(v.parts[3]);
}

// One run of the lookup: every read goes through here and is written down.
class Lookup {
public:
    Lookup(DiscoverySource& source, const std::string& executable)
        : source_(source), program_folder_(parent_of(executable)), program_name_(last_component(executable)) {}

    // The user data folder is always read first. A browser-folder override, when named, replaces
    // the whole channel search.
    RuntimeDiscovery run() {
        find_user_data_folder();
        if (auto folder = override_folder()) {
            use_folder(*folder);
        } else {
            search_channels();
        }
        return std::move(out_);
    }

private:
    std::optional<std::string> variable(std::string_view name) {
        auto value = source_.environment(name);
        out_.steps.push_back("variable " + std::string(name) + (value ? " = " + quoted(*value) : ": not set"));
        return value;
    }

    std::optional<std::string> registry(RegistryRoot root, RegistryView view, const std::string& key,
                                        const std::string& value) {
        auto answer = source_.registry_string(root, view, key, value);
        std::string line = std::string(root_name(root)) + "\\" + key + " [" + value + "] (" + view_name(view) + ")";
        line += answer ? " = " + quoted(*answer) : ": not set";
        out_.steps.push_back(std::move(line));
        // An empty registry string is logged as read but then treated as not set, so the search
        // moves on to the next place.
        if (answer && answer->empty()) return std::nullopt;
        return answer;
    }

    struct Named {
        std::string value;
        std::string source;
    };

    // The variable when set; else the policy value for this program, then
    // for every program ("*"), per machine before per user.
    std::optional<Named> setting(std::string_view variable_name, std::string_view policy) {
        // A set variable wins outright, and no policy is read. Empty variables already come back
        // as nullopt.
        if (auto value = variable(variable_name)) return Named{*value, std::string(variable_name)};
        const std::string key = std::string(kPolicyKey) + "\\" + std::string(policy);
        // The order is HKLM for this program's name, HKLM "*", HKCU for the name, then HKCU "*".
        // The first non-empty value is used.
        for (RegistryRoot root : {RegistryRoot::local_machine, RegistryRoot::current_user}) {
            for (const std::string& name : {program_name_, std::string("*")}) {
                // An executable path ending in a separator gives an empty name, which is skipped
                // rather than read.
                if (name.empty()) continue;
                if (auto value = registry(root, RegistryView::view_64, key, name)) {
                    return Named{*value, "policy " + std::string(root_name(root)) + "\\" + key + " [" + name + "]"};
                }
            }
        }
        return std::nullopt;
    }

    void find_user_data_folder() {
        if (auto named = setting(kUserDataFolderVariable, "UserDataFolder")) {
            out_.user_data_folder = named->value;
            out_.user_data_source = named->source;
        }
    }

    std::optional<Named> override_folder() {
        auto named = setting(kBrowserFolderVariable, "BrowserExecutableFolder");
        // With the program at "C:\\Apps\\setup.exe" and the value "rt", the folder becomes
        // "C:\\Apps\\rt".
        if (named && is_relative(named->value)) named->value = join(program_folder_, named->value);
        return named;
    }

    // A folder named by a variable or policy is used as it is, or not at
    // all: silently taking another runtime would hide the mistake.
    void use_folder(const Named& folder) {
        const std::string library = join(folder.value, kRuntimeLibrary);
        if (!source_.file_exists(library)) {
            out_.steps.push_back("  turned down: " + library + " does not exist");
            out_.failure = "the WebView2 runtime named by " + folder.source + " was not found at " + library;
            return;
        }
        // A fixed-version runtime carries no version string, and its source is the variable name
        // or the policy entry that named it.
        out_.runtime = FoundRuntime{std::string(trim_separators(folder.value)), library, "", RuntimeType::fixed_version,
                                    folder.source};
    }

    void search_channels() {
        const auto preference = setting(kChannelPreferenceVariable, "ReleaseChannelPreference");
        // Only the exact text "1" reverses the order, so "01" or " 1" leave stable first.
        out_.channels_reversed = preference && preference->value == "1";
        std::vector<ReleaseChannel> order(std::begin(kReleaseChannels), std::end(kReleaseChannels));
        if (out_.channels_reversed) std::reverse(order.begin(), order.end());
        for (const ReleaseChannel& channel : order) {
            out_.steps.push_back("channel " + std::string(channel.name) + " " + std::string(channel.guid));
            // ClientState is tried before Clients within each channel, and the search stops at the
            // first accepted runtime.
            if (from_client_state(channel) || from_clients(channel)) return;
        }
        // Set only when no candidate was turned down, since a turn-down reason is more specific.
        if (out_.failure.empty()) out_.failure = "the WebView2 runtime is not installed";
    }

    // ClientState\{channel} EBWebView names the version folder itself.
    bool from_client_state(const ReleaseChannel& channel) {
        const std::string key = std::string(kClientStateKey) + std::string(channel.guid);
        // Per user comes before per machine, both read in the 32-bit view.
        for (RegistryRoot root : {RegistryRoot::current_user, RegistryRoot::local_machine}) {
            const auto folder = registry(root, RegistryView::view_32, key, std::string(kClientStateValue));
            if (!folder) continue;
            // The version is the folder's last part. "…\\Application\\120.0.2210.91\\" gives
            // "120.0.2210.91".
            const std::string_view version = last_component(*folder);
            const std::string source = std::string(root_name(root)) + "\\" + key + " [EBWebView]";
            if (accept(std::string(trim_separators(*folder)), version, source)) return true;
        }
        return false;
    }

    // The older reading: Clients\{channel} pv, in the registered location
    // or EdgeUpdate's default folder.
    bool from_clients(const ReleaseChannel& channel) {
        const std::string key = std::string(kClientsKey) + std::string(channel.guid);
        // EdgeUpdate's default folder is tried for the stable channel only.
        const bool stable = channel.guid == kReleaseChannels[0].guid;
        struct Install {
            RegistryRoot root;
            RegistryView view;
            std::optional<std::string> (DiscoverySource::*base)();
        };
        // The order is HKLM 32-bit view, HKLM 64-bit view, then HKCU. The machine entries build on
        // Program Files (x86), and the user entry on local application data.
        for (const Install& install : {
                 Install{RegistryRoot::local_machine, RegistryView::view_32, &DiscoverySource::program_files_x86},
                 Install{RegistryRoot::local_machine, RegistryView::view_64, &DiscoverySource::program_files_x86},
                 Install{RegistryRoot::current_user, RegistryView::view_32, &DiscoverySource::local_app_data},
             }) {
            const auto pv = registry(install.root, install.view, key, "pv");
            // An uninstalled runtime leaves 0.0.0.0 behind.
            if (!pv || *pv == "0.0.0.0") continue;
            std::vector<std::string> folders;
            // A registered location plus the pv value comes first, then the default folder for
            // stable.
            if (auto location = registry(install.root, install.view, key, "location")) {
                folders.push_back(join(*location, *pv));
            }
            if (stable) {
                // For example "C:\\Program Files (x86)" with pv "120.0.2210.91" gives "C:\\Program
                // Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91".
                if (auto base = (source_.*install.base)())
                    folders.push_back(join(join(*base, kDefaultRuntimeFolder), *pv));
            }
            const std::string source = std::string(root_name(install.root)) + "\\" + key + " [pv]";
            for (const std::string& folder : folders) {
                if (accept(folder, *pv, source)) return true;
            }
        }
        return false;
    }

    bool accept(const std::string& folder, std::string_view version_text_in, const std::string& source) {
        const auto version = parse_runtime_version(version_text_in);
        if (!version) {
            turn_down(quoted(folder) + " does not end in a runtime version",
                      "the WebView2 runtime's registration is damaged (" + folder + ")");
            return false;
        }
        if (*version < *parse_runtime_version(kMinimumRuntimeVersion)) {
            turn_down("version " + version_text(*version) + " is older than " + std::string(kMinimumRuntimeVersion),
                      "the installed WebView2 runtime " + version_text(*version) + " is older than " +
                          std::string(kMinimumRuntimeVersion) + "; update it");
            return false;
        }
        const std::string library = join(folder, kRuntimeLibrary);
        if (!source_.file_exists(library)) {
            turn_down(library + " does not exist",
                      "the WebView2 runtime is registered but its files are missing (" + library + ")");
            return false;
        }
        // The version is stored re-printed from its parts, so "120.0.02210.91" is recorded as
        // "120.0.2210.91".
        out_.runtime = FoundRuntime{folder, library, version_text(*version), RuntimeType::evergreen, source};
        return true;
    }

    // The first reason stands: it concerns the most preferred candidate.
    void turn_down(const std::string& step, const std::string& failure) {
        out_.steps.push_back("  turned down: " + step);
        if (out_.failure.empty()) out_.failure = failure;
    }

    DiscoverySource& source_;
    std::string program_folder_;
    std::string program_name_;
    RuntimeDiscovery out_;
};

}  // namespace

std::string describe(RuntimeType type) {
    switch (type) {
    case RuntimeType::evergreen:
        return "0 (Evergreen, found in the registry)";
    case RuntimeType::fixed_version:
        return "1 (fixed version, named by a folder)";
    }
    // Reached only for a value outside the named enumerators, which is printed as its number.
    return std::to_string(static_cast<int>(type));
}

std::optional<RuntimeVersion> parse_runtime_version(std::string_view text) {
    RuntimeVersion v;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        // Each part must start with a digit, which rejects signs and empty parts such as "1..2.3".
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v.parts[i]);
        // A part too large for unsigned long fails here rather than wrapping around.
        if (error != std::errc()) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    }
    if (!text.empty()) return std::nullopt;
    return v;
}

RuntimeDiscovery discover_runtime(DiscoverySource& source, const std::string& executable) {
    return Lookup(source, executable).run();
}

std::vector<std::string> discovery_report(const RuntimeDiscovery& d, const std::string& default_user_data_folder) {
    std::vector<std::string> lines{"WebView2 runtime discovery"};
    for (const std::string& step : d.steps) lines.push_back("  " + step);
    // The channel order is shown unless a fixed-version folder was chosen, because only then were
    // the channels never searched.
    if (!d.runtime || d.runtime->type == RuntimeType::evergreen) {
        std::string order;
        for (std::size_t i = 0; i < std::size(kReleaseChannels); ++i) {
            // When reversed, i = 0 maps to the last entry, so the line reads "canary, dev, beta,
            // stable".
            const std::size_t at = d.channels_reversed ? std::size(kReleaseChannels) - 1 - i : i;
            order += (i ? ", " : "") + std::string(kReleaseChannels[at].name);
        }
        lines.push_back("channel order: " + order);
    }
    if (d.runtime) {
        lines.push_back("runtime folder: " + d.runtime->folder);
        lines.push_back("runtime version: " + (d.runtime->version.empty()
                                                   ? std::string("not registered (fixed-version folder)")
                                                   : d.runtime->version));
        lines.push_back("runtime type: " + describe(d.runtime->type));
        lines.push_back("runtime library: " + d.runtime->library);
        lines.push_back("found by: " + d.runtime->source);
    } else {
        lines.push_back("runtime: none: " + d.failure);
    }
    if (d.user_data_folder) {
        lines.push_back("user data folder: " + *d.user_data_folder + " (from " + d.user_data_source + ")");
    } else {
        lines.push_back(
            "user data folder: " +
            (default_user_data_folder.empty() ? std::string("the runtime's default") : default_user_data_folder) +
            " (default)");
    }
    lines.push_back("target compatible version: " + std::string(kTargetCompatibleVersion));
    return lines;
}

}  // namespace orvyne::installer::webview
