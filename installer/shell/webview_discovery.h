// Finding the WebView2 runtime that the Windows window starts, the way the
// runtime's own loader finds it: overrides first (environment variables,
// then the WebView2 group policies), then each release channel's EdgeUpdate
// entries. Everything it reads from the machine goes through
// DiscoverySource, so the whole decision is a plain function of what the
// source answers: the Windows window hands it the registry, environment and
// disk; tests hand it a table. Strings are UTF-8; paths are Windows paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvyne::installer::webview {

// The second argument of the runtime's environment entry: how the runtime
// was found. The runtime takes these exact numbers; they are not ours to
// choose.
enum class RuntimeType : int {
    evergreen = 0,      // an installed runtime, found through EdgeUpdate's registry entries
    fixed_version = 1,  // a runtime folder named by a variable or a policy
};

// "0 (Evergreen, found in the registry)" and the like, for reports.
std::string describe(RuntimeType type);

// Runtimes older than this lack interfaces the window relies on.
inline constexpr std::string_view kMinimumRuntimeVersion = "86.0.616.0";
// What the environment options answer for the target-compatible version:
// the version the declared interfaces were published with.
inline constexpr std::string_view kTargetCompatibleVersion = "86.0.622.22";

// The library inside a runtime folder that carries the environment entry.
// The x64 program loads the x64 one, which arm64 runtimes carry as well.
inline constexpr std::string_view kRuntimeLibrary = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

inline constexpr std::string_view kBrowserFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::string_view kUserDataFolderVariable = "WEBVIEW2_USER_DATA_FOLDER";
inline constexpr std::string_view kChannelPreferenceVariable = "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE";
inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2";

struct ReleaseChannel {
    std::string_view name;
    std::string_view guid;  // the EdgeUpdate client id, with braces
};

// Stable first; a channel preference of 1 reverses the order.
inline constexpr ReleaseChannel kReleaseChannels[] = {
    {"stable", "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {"beta", "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {"dev", "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {"canary", "{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
};

enum class RegistryRoot { current_user, local_machine };

// Which registry view a read asks for. EdgeUpdate keeps its entries in the
// 32-bit view on 64-bit Windows; policies are read in the program's own
// (64-bit) view.
enum class RegistryView { view_32, view_64 };

// Four numbers, as in "120.0.2210.91".
struct RuntimeVersion {
    unsigned long parts[4] = {0, 0, 0, 0};
    friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
};

// Exactly four dot-separated decimal numbers; nullopt otherwise.
std::optional<RuntimeVersion> parse_runtime_version(std::string_view text);

class DiscoverySource {
public:
    virtual ~DiscoverySource() = default;
    // A string value (a DWORD comes as its decimal number); nullopt when the
    // key or the value is missing or of another type.
    virtual std::optional<std::string> registry_string(RegistryRoot root, RegistryView view, const std::string& key,
                                                       const std::string& value) = 0;
    // An environment variable; nullopt when unset or empty.
    virtual std::optional<std::string> environment(std::string_view name) = 0;
    virtual bool file_exists(const std::string& path) = 0;
    // Program Files (x86) and the user's local application data, where
    // EdgeUpdate puts the runtime when the registry gives no location.
    virtual std::optional<std::string> program_files_x86() = 0;
    virtual std::optional<std::string> local_app_data() = 0;
};

struct FoundRuntime {
    std::string folder;   // the runtime's folder (the one holding msedgewebview2.exe)
    std::string library;  // folder + kRuntimeLibrary
    std::string version;  // empty for a fixed-version folder, whose version is not registered
    RuntimeType type = RuntimeType::evergreen;
    std::string source;  // where it was found, for reports
};

struct RuntimeDiscovery {
    // Every variable and registry value read, in order, with its answer,
    // and every candidate turned down with the reason.
    std::vector<std::string> steps;
    std::optional<FoundRuntime> runtime;
    // When no runtime was chosen: what to tell the person.
    std::string failure;
    bool channels_reversed = false;
    // The web view's data folder when a variable or policy names one;
    // otherwise the window's own default applies.
    std::optional<std::string> user_data_folder;
    std::string user_data_source;
};

// `executable` is the full path of the running program: its folder anchors
// a relative runtime folder, and its file name picks the policy values
// meant for it.
RuntimeDiscovery discover_runtime(DiscoverySource& source, const std::string& executable);

// The report of --webview-info up to the environment's creation, one line
// per element. `default_user_data_folder` is what the window uses without
// an override.
std::vector<std::string> discovery_report(const RuntimeDiscovery& discovery,
                                          const std::string& default_user_data_folder);

}  // namespace orvyne::installer::webview
