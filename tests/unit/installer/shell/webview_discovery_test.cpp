// Finding the WebView2 runtime against a table of registry values,
// variables and files: which source wins, in which order the loader reads,
// which candidates it turns down, and what the person is told.
#include "installer/shell/webview_discovery.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace orvyne::installer::webview {
namespace {

using Root = RegistryRoot;
using View = RegistryView;

// The program path given to discovery. Relative browser folders are joined to its folder,
// C:\Tools\Orvyne, and its file name is the value name that per-program policies are stored under.
constexpr char kExe[] = "C:\\Tools\\Orvyne\\orvyne-setup.exe";
// Registry key names for the four channels. With no preference they are tried in the order
// kStable, kBeta, kDev, kCanary.
constexpr char kStable[] = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr char kBeta[] = "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr char kDev[] = "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr char kCanary[] = "{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// A candidate folder is accepted only if folder + kDll is an existing file, and the runtime's
// library is reported as exactly that path.
constexpr char kDll[] = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Key paths valid under either root; the root and view are carried separately in Read.
std::string client_state(const char* guid) {
    return std::string("SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + guid;
}
std::string clients(const char* guid) { return std::string("SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + guid; }
std::string policy(const char* name) { return std::string("SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\") + name; }

// One registry lookup. The defaulted comparison gives the ordering std::map needs for a key and
// the equality used to compare whole read logs.
struct Read {
    Root root;
    View view;
    std::string key;
    std::string value;
    auto operator<=>(const Read&) const = default;
};

// Answers discovery from in-memory tables. Only registry lookups are logged in reads, in call
// order; variables and file checks are not. The two known folders are fixed, so default runtime
// folders derive from them, as kMachineFolder and kUserFolder do.
class TableSource final : public DiscoverySource {
public:
    std::map<Read, std::string> registry;
    std::map<std::string, std::string> variables;
    std::set<std::string> files;
    std::vector<Read> reads;

    std::optional<std::string> registry_string(Root root, View view, const std::string& key,
                                               const std::string& value) override {
        reads.push_back({root, view, key, value});
        // All four fields must match, so a value stored under the other view or root is invisible
        // to this read.
        auto it = registry.find({root, view, key, value});
        if (it == registry.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> environment(std::string_view name) override {
        auto it = variables.find(std::string(name));
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }
    bool file_exists(const std::string& path) override { return files.count(path) != 0; }
    std::optional<std::string> program_files_x86() override { return "C:\\Program Files (x86)"; }
    std::optional<std::string> local_app_data() override { return "C:\\Users\\t\\AppData\\Local"; }

    // A runtime registered by `guid`'s ClientState under `root`, with its files.
    void runtime_at(Root root, const char* guid, const std::string& folder, bool with_files = true) {
        // Registers folder as the channel's EBWebView value in the 32-bit view. with_files false
        // gives a registration whose library is missing.
        registry[{root, View::view_32, client_state(guid), "EBWebView"}] = folder;
        if (with_files) files.insert(folder + kDll);
    }
};

// Each folder ends in the runtime's four-part version, which discovery reads from the last
// component. kFixedFolder's last component names no plain version.
const std::string kMachineFolder = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
const std::string kUserFolder = "C:\\Users\\t\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.2277.4";
const std::string kBetaFolder = "C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\122.0.2365.8";
const std::string kCanaryFolder = "C:\\Users\\t\\AppData\\Local\\Microsoft\\Edge SxS\\Application\\124.0.2400.0";
const std::string kFixedFolder = "D:\\Runtimes\\Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64";

// Pins the enum's numeric values and checks that describe() starts with that number followed by "
// (".
TEST(WebViewDiscovery, RuntimeTypesAreTheNumbersTheRuntimeTakes) {
    // The runtime's entry reads these exact values; swapping them once sent
    // every installed runtime down the fixed-version path.
    const std::pair<RuntimeType, int> pinned[] = {{RuntimeType::evergreen, 0}, {RuntimeType::fixed_version, 1}};
    for (const auto& [type, number] : pinned) {
        EXPECT_EQ(static_cast<int>(type), number);
        EXPECT_EQ(describe(type).rfind(std::to_string(number) + " (", 0), 0u) << describe(type);
    }
    // Both version constants are pinned; the lower one is the minimum that installed candidates
    // are checked against.
    EXPECT_EQ(kTargetCompatibleVersion, "86.0.622.22");
    EXPECT_EQ(kMinimumRuntimeVersion, "86.0.616.0");
}

// Each case arranges the source and names either the folder chosen or the start of the failure
// text. The type defaults to evergreen, and an empty version goes unchecked.
TEST(WebViewDiscovery, ChoosesTheRuntimeTheLoaderWould) {
    struct Case {
        const char* name;
        std::function<void(TableSource&)> arrange;
        std::string folder;  // empty: no runtime, and `failure` starts the reason
        RuntimeType type = RuntimeType::evergreen;
        std::string failure = "";
        std::string version = "";
    };
    const Case cases[] = {
        {"nothing registered", [](TableSource&) {}, "", RuntimeType::evergreen,
         "the WebView2 runtime is not installed"},
        {"per-user ClientState", [](TableSource& s) { s.runtime_at(Root::current_user, kStable, kUserFolder); },
         kUserFolder, RuntimeType::evergreen, "", "121.0.2277.4"},
        {"per-machine ClientState", [](TableSource& s) { s.runtime_at(Root::local_machine, kStable, kMachineFolder); },
         kMachineFolder, RuntimeType::evergreen, "", "120.0.2210.91"},
        {"per-user before per-machine",
         [](TableSource& s) {
             // Insertion order does not matter to the map; the per-user entry wins because it is
             // read first.
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
             s.runtime_at(Root::current_user, kStable, kUserFolder);
         },
         kUserFolder},
        {"a per-user entry without files gives way to the per-machine one",
         [](TableSource& s) {
             // A per-user registration without its library is skipped rather than ending the
             // search.
             s.runtime_at(Root::current_user, kStable, kUserFolder, false);
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
         },
         kMachineFolder},
        {"a trailing separator on the folder",
         [](TableSource& s) {
             // The separator is dropped before use. Otherwise the library path would double the
             // backslash, and the last component, where the version is read, would be empty.
             s.registry[{Root::local_machine, View::view_32, client_state(kStable), "EBWebView"}] =
                 kMachineFolder + "\\";
             s.files.insert(kMachineFolder + kDll);
         },
         kMachineFolder, RuntimeType::evergreen, "", "120.0.2210.91"},
        {"ClientState is read in the 32-bit view only",
         [](TableSource& s) {
             // Only the 64-bit view holds the value here, and ClientState is never read there, so
             // nothing is found.
             s.registry[{Root::local_machine, View::view_64, client_state(kStable), "EBWebView"}] = kMachineFolder;
             s.files.insert(kMachineFolder + kDll);
         },
         "", RuntimeType::evergreen, "the WebView2 runtime is not installed"},
        {"the oldest accepted version",
         [](TableSource& s) { s.runtime_at(Root::local_machine, kStable, "C:\\WV\\86.0.616.0"); }, "C:\\WV\\86.0.616.0",
         RuntimeType::evergreen, "", "86.0.616.0"},
        {"older than 86.0.616.0",
         [](TableSource& s) { s.runtime_at(Root::local_machine, kStable, "C:\\WV\\86.0.615.99"); }, "",
         RuntimeType::evergreen, "the installed WebView2 runtime 86.0.615.99 is older than 86.0.616.0"},
        {"an old stable runtime gives way to a newer beta",
         [](TableSource& s) {
             s.runtime_at(Root::local_machine, kStable, "C:\\WV\\85.0.564.70");
             s.runtime_at(Root::local_machine, kBeta, kBetaFolder);
         },
         kBetaFolder, RuntimeType::evergreen, "", "122.0.2365.8"},
        {"a folder that names no version",
         [](TableSource& s) { s.runtime_at(Root::local_machine, kStable, "C:\\WV\\current"); }, "",
         RuntimeType::evergreen, "the WebView2 runtime's registration is damaged"},
        {"registered without files",
         [](TableSource& s) { s.runtime_at(Root::local_machine, kStable, kMachineFolder, false); }, "",
         RuntimeType::evergreen,
         "the WebView2 runtime is registered but its files are missing (" + kMachineFolder + kDll},
        {"Clients pv in the default folder",
         [](TableSource& s) {
             // With only a version, the folder is program_files_x86 followed by the fixed
             // application subpath and the pv value. Here that is exactly kMachineFolder.
             s.registry[{Root::local_machine, View::view_32, clients(kStable), "pv"}] = "120.0.2210.91";
             s.files.insert(kMachineFolder + kDll);
         },
         kMachineFolder, RuntimeType::evergreen, "", "120.0.2210.91"},
        {"Clients pv with its location",
         [](TableSource& s) {
             // A location value replaces the default base, giving D:\Apps\WebView\120.0.2210.91.
             // The default folder's library also exists, which shows the location wins over it.
             s.registry[{Root::local_machine, View::view_32, clients(kStable), "pv"}] = "120.0.2210.91";
             s.registry[{Root::local_machine, View::view_32, clients(kStable), "location"}] = "D:\\Apps\\WebView";
             s.files.insert("D:\\Apps\\WebView\\120.0.2210.91" + std::string(kDll));
             s.files.insert(kMachineFolder + kDll);
         },
         "D:\\Apps\\WebView\\120.0.2210.91"},
        {"Clients: an uninstalled per-machine runtime leaves 0.0.0.0, a per-user one is found",
         [](TableSource& s) {
             s.registry[{Root::local_machine, View::view_32, clients(kStable), "pv"}] = "0.0.0.0";
             s.files.insert("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\0.0.0.0" +
                            std::string(kDll));
             s.registry[{Root::current_user, View::view_32, clients(kStable), "pv"}] = "121.0.2277.4";
             s.files.insert(kUserFolder + kDll);
         },
         kUserFolder},
        {"Clients pv left empty",
         [](TableSource& s) {
             // An empty pv names no version, so the library placed directly in the unversioned
             // Application folder must not be picked up.
             s.registry[{Root::local_machine, View::view_64, clients(kStable), "pv"}] = "";
             s.files.insert("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application" + std::string(kDll));
         },
         "", RuntimeType::evergreen, "the WebView2 runtime is not installed"},
        {"ClientState before Clients",
         [](TableSource& s) {
             // This Clients version also points at a folder with its library, yet the ClientState
             // value read earlier wins.
             s.registry[{Root::local_machine, View::view_32, clients(kStable), "pv"}] = "121.0.2277.4";
             s.files.insert("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\121.0.2277.4" +
                            std::string(kDll));
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
         },
         kMachineFolder},
        {"stable before the preview channels",
         [](TableSource& s) {
             // Per-user canary and per-machine beta are both valid, but stable comes first in the
             // default order.
             s.runtime_at(Root::current_user, kCanary, kCanaryFolder);
             s.runtime_at(Root::local_machine, kBeta, kBetaFolder);
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
         },
         kMachineFolder},
        {"beta, then dev, then canary",
         [](TableSource& s) {
             // With no stable or beta registration, dev is reached before canary.
             s.runtime_at(Root::current_user, kCanary, kCanaryFolder);
             s.runtime_at(Root::local_machine, kDev, "C:\\Dev\\123.0.2380.1");
         },
         "C:\\Dev\\123.0.2380.1"},
        {"channel preference 1 from the variable reverses the order",
         [](TableSource& s) {
             // Preference "1" tries channels from canary back to stable.
             s.runtime_at(Root::current_user, kCanary, kCanaryFolder);
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
             s.variables["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "1";
         },
         kCanaryFolder},
        {"channel preference 1 from the policy for every program",
         [](TableSource& s) {
             s.runtime_at(Root::current_user, kCanary, kCanaryFolder);
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
             // The policy is read in the 64-bit view under HKLM, with value name "*" meaning every
             // program.
             s.registry[{Root::local_machine, View::view_64, policy("ReleaseChannelPreference"), "*"}] = "1";
         },
         kCanaryFolder},
        {"the variable's preference 0 outweighs the policy's 1",
         [](TableSource& s) {
             s.runtime_at(Root::current_user, kCanary, kCanaryFolder);
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
             // The variable is consulted before the policy, and an explicit "0" counts as set, so
             // the default order stays.
             s.variables["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "0";
             s.registry[{Root::local_machine, View::view_64, policy("ReleaseChannelPreference"), "*"}] = "1";
         },
         kMachineFolder},
        {"browser folder variable, absolute",
         [](TableSource& s) {
             // An explicit folder is used instead of the installed runtime and reported as
             // fixed_version with no version.
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
             s.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = kFixedFolder;
             s.files.insert(kFixedFolder + kDll);
         },
         kFixedFolder, RuntimeType::fixed_version},
        {"browser folder variable, relative to the program's folder",
         [](TableSource& s) {
             // The value is joined to the program's folder with its trailing separator removed:
             // C:\Tools\Orvyne plus \runtime\x64.
             s.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "runtime\\x64\\";
             s.files.insert(std::string("C:\\Tools\\Orvyne\\runtime\\x64") + kDll);
         },
         "C:\\Tools\\Orvyne\\runtime\\x64", RuntimeType::fixed_version},
        {"browser folder variable naming a UNC share",
         [](TableSource& s) {
             // A path starting with two backslashes is taken as absolute and is not joined to the
             // program's folder.
             s.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "\\\\server\\wv";
             s.files.insert(std::string("\\\\server\\wv") + kDll);
         },
         "\\\\server\\wv", RuntimeType::fixed_version},
        {"browser folder variable without a runtime: no fallback to the installed one",
         [](TableSource& s) {
             // Once a folder is named, a missing library is a failure that names the path looked
             // for, not a reason to use the installed runtime.
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
             s.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = kFixedFolder;
         },
         "", RuntimeType::fixed_version,
         "the WebView2 runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER was not found at " + kFixedFolder + kDll},
        {"browser folder policy for this program, per machine",
         [](TableSource& s) {
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
             // The per-program policy's value name is the file name of kExe.
             s.registry[{Root::local_machine, View::view_64, policy("BrowserExecutableFolder"), "orvyne-setup.exe"}] =
                 kFixedFolder;
             s.files.insert(kFixedFolder + kDll);
         },
         kFixedFolder, RuntimeType::fixed_version},
        {"browser folder policy for every program, per user",
         [](TableSource& s) {
             // A per-user policy with value name "*" is enough on its own.
             s.registry[{Root::current_user, View::view_64, policy("BrowserExecutableFolder"), "*"}] = kFixedFolder;
             s.files.insert(kFixedFolder + kDll);
         },
         kFixedFolder, RuntimeType::fixed_version},
        {"per-machine policy before per-user, this program before every program",
         [](TableSource& s) {
             // Three valid folders; the per-machine entry for this program is read first of the
             // three and wins.
             s.registry[{Root::current_user, View::view_64, policy("BrowserExecutableFolder"), "orvyne-setup.exe"}] =
                 "E:\\User";
             s.registry[{Root::local_machine, View::view_64, policy("BrowserExecutableFolder"), "*"}] = "E:\\Any";
             s.registry[{Root::local_machine, View::view_64, policy("BrowserExecutableFolder"), "orvyne-setup.exe"}] =
                 "E:\\Mine";
             for (const char* f : {"E:\\User", "E:\\Any", "E:\\Mine"}) s.files.insert(f + std::string(kDll));
         },
         "E:\\Mine", RuntimeType::fixed_version},
        {"the variable before the policy",
         [](TableSource& s) {
             // Both folders are valid; the variable wins.
             s.registry[{Root::local_machine, View::view_64, policy("BrowserExecutableFolder"), "*"}] = "E:\\Policy";
             s.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "E:\\Variable";
             for (const char* f : {"E:\\Policy", "E:\\Variable"}) s.files.insert(f + std::string(kDll));
         },
         "E:\\Variable", RuntimeType::fixed_version},
        {"a policy in the 32-bit view is not this program's",
         [](TableSource& s) {
             // Policies are read only in the 64-bit view, so this 32-bit value is ignored and
             // nothing else is registered.
             s.registry[{Root::local_machine, View::view_32, policy("BrowserExecutableFolder"), "*"}] = kFixedFolder;
             s.files.insert(kFixedFolder + kDll);
         },
         "", RuntimeType::evergreen, "the WebView2 runtime is not installed"},
        {"an empty policy value is no override",
         [](TableSource& s) {
             // An empty value is not treated as a folder, so the installed runtime is still found.
             s.registry[{Root::local_machine, View::view_64, policy("BrowserExecutableFolder"), "*"}] = "";
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
         },
         kMachineFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableSource source;
        c.arrange(source);
        const RuntimeDiscovery d = discover_runtime(source, kExe);
        if (c.folder.empty()) {
            // gtest evaluates the streamed message only when the check fails, that is when a
            // runtime exists, so dereferencing it here is valid.
            EXPECT_FALSE(d.runtime) << d.runtime->folder;
            // A prefix match leaves room for detail after the reason, such as the path that
            // follows it.
            EXPECT_EQ(d.failure.rfind(c.failure, 0), 0u) << d.failure;
            continue;
        }
        ASSERT_TRUE(d.runtime) << d.failure;
        EXPECT_EQ(d.runtime->folder, c.folder);
        EXPECT_EQ(d.runtime->library, c.folder + kDll);
        EXPECT_EQ(d.runtime->type, c.type);
        // Fixed-version runtimes carry no version, whatever their folder name contains.
        if (c.type == RuntimeType::fixed_version) {
            EXPECT_EQ(d.runtime->version, "");
        }
        if (!c.version.empty()) {
            EXPECT_EQ(d.runtime->version, c.version);
        }
        // The reported library must be a file the source says exists.
        EXPECT_TRUE(source.files.count(d.runtime->library));
    }
}

// With nothing set, no read can succeed early, so the full sequence shows. That is 3 policy names
// × 2 roots × 2 value names = 12 reads in the 64-bit view, then 5 reads for each of the 4
// channels, 32 in all.
TEST(WebViewDiscovery, ReadsEveryChannelInTheLoadersOrderWhenNothingIsInstalled) {
    TableSource source;
    const RuntimeDiscovery d = discover_runtime(source, kExe);
    std::vector<Read> expected;
    for (const char* name : {"UserDataFolder", "BrowserExecutableFolder", "ReleaseChannelPreference"}) {
        for (Root root : {Root::local_machine, Root::current_user}) {
            for (const char* value : {"orvyne-setup.exe", "*"})
                expected.push_back({root, View::view_64, policy(name), value});
        }
    }
    // For each channel: ClientState per user, then per machine, in the 32-bit view. Then Clients
    // pv per machine in both views, then per user.
    for (const char* guid : {kStable, kBeta, kDev, kCanary}) {
        expected.push_back({Root::current_user, View::view_32, client_state(guid), "EBWebView"});
        expected.push_back({Root::local_machine, View::view_32, client_state(guid), "EBWebView"});
        expected.push_back({Root::local_machine, View::view_32, clients(guid), "pv"});
        expected.push_back({Root::local_machine, View::view_64, clients(guid), "pv"});
        expected.push_back({Root::current_user, View::view_32, clients(guid), "pv"});
    }
    // An exact comparison, so an extra, missing or reordered read fails.
    EXPECT_EQ(source.reads, expected);
    EXPECT_EQ(d.failure, "the WebView2 runtime is not installed");
    // Each read is in the report with its answer.
    const auto report = discovery_report(d, "C:\\Users\\t\\AppData\\Local\\pro.orvyne.installer");
    for (const Read& r : source.reads) {
        // Each line holds two spaces, HKCU or HKLM, the key, the value name in brackets and the
        // view. Each line must appear exactly once.
        const std::string line = std::string("  ") + (r.root == Root::current_user ? "HKCU\\" : "HKLM\\") + r.key +
                                 " [" + r.value + "] (" + (r.view == View::view_32 ? "32" : "64") +
                                 "-bit view): not set";
        EXPECT_EQ(std::count(report.begin(), report.end(), line), 1) << line;
    }
    for (const char* variable :
         {"WEBVIEW2_USER_DATA_FOLDER", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"}) {
        // Each of the three variables is listed exactly once as not set.
        EXPECT_EQ(std::count(report.begin(), report.end(), std::string("  variable ") + variable + ": not set"), 1)
            << variable;
    }
    EXPECT_NE(std::find(report.begin(), report.end(), "runtime: none: the WebView2 runtime is not installed"),
              report.end());
    EXPECT_NE(std::find(report.begin(), report.end(), "channel order: stable, beta, dev, canary"), report.end());
    // With no folder configured, the default passed to discovery_report is used and labelled as
    // such.
    EXPECT_NE(std::find(report.begin(), report.end(),
                        "user data folder: C:\\Users\\t\\AppData\\Local\\pro.orvyne.installer (default)"),
              report.end());
    // The target compatible version is the last line.
    EXPECT_EQ(report.back(), "target compatible version: 86.0.622.22");
}

// Set values show with "= " and their text in quotes. The source that decided the runtime and the
// data folder is named.
TEST(WebViewDiscovery, ReportsTheChosenRuntimeAndTheDataFolder) {
    struct Case {
        const char* name;
        std::function<void(TableSource&)> arrange;
        std::vector<std::string> lines;  // each appears in the report
    };
    const Case cases[] = {
        {"installed, data folder from the variable",
         [](TableSource& s) {
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
             s.variables["WEBVIEW2_USER_DATA_FOLDER"] = "E:\\Data";
         },
         {"  variable WEBVIEW2_USER_DATA_FOLDER = \"E:\\Data\"",
          "  HKLM\\" + client_state(kStable) + " [EBWebView] (32-bit view) = \"" + kMachineFolder + "\"",
          "runtime folder: " + kMachineFolder, "runtime version: 120.0.2210.91",
          "runtime type: 0 (Evergreen, found in the registry)", "runtime library: " + kMachineFolder + kDll,
          "found by: HKLM\\" + client_state(kStable) + " [EBWebView]",
          "user data folder: E:\\Data (from WEBVIEW2_USER_DATA_FOLDER)"}},
        {"fixed folder, data folder from the policy",
         [](TableSource& s) {
             s.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = kFixedFolder;
             s.files.insert(kFixedFolder + kDll);
             // A per-user policy for this program sets the data folder, while the runtime comes
             // from the variable.
             s.registry[{Root::current_user, View::view_64, policy("UserDataFolder"), "orvyne-setup.exe"}] = "F:\\D";
         },
         {"runtime folder: " + kFixedFolder, "runtime version: not registered (fixed-version folder)",
          "runtime type: 1 (fixed version, named by a folder)", "found by: WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
          "user data folder: F:\\D (from policy HKCU\\" + policy("UserDataFolder") + " [orvyne-setup.exe])"}},
        {"a candidate turned down, then the reversed order",
         [](TableSource& s) {
             s.variables["WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = "1";
             s.runtime_at(Root::current_user, kCanary, "C:\\C\\80.0.1.0");
             s.runtime_at(Root::local_machine, kStable, kMachineFolder);
         },
         {"  channel canary {65C35B14-6C1D-4122-AC46-7148CC9D6497}",
          "    turned down: version 80.0.1.0 is older than 86.0.616.0", "channel order: canary, dev, beta, stable",
          "runtime folder: " + kMachineFolder}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableSource source;
        c.arrange(source);
        // Report lines are matched whole, so indentation and quoting are part of what is checked.
        const auto report = discovery_report(discover_runtime(source, kExe), "C:\\default");
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::find(report.begin(), report.end(), line), report.end()) << line;
        }
    }
}

// Only four dot-separated decimal numbers parse. A prefix, a sign, an empty or extra part, or a
// part too large to hold is rejected.
TEST(WebViewDiscovery, ParsesFourPartVersionsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"120.0.2210.91", true},
        {"86.0.616.0", true},
        {"0.0.0.0", true},
        {"120.0.2210", false},
        {"120.0.2210.91.1", false},
        {"120.0.2210.x", false},
        {"", false},
        {"v120.0.2210.91", false},
        {"120..2210.91", false},
        {"-1.0.0.0", false},
        {"99999999999999999999.0.0.0", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(parse_runtime_version(text).has_value(), valid) << text;
    }
    EXPECT_LT(*parse_runtime_version("86.0.615.99"), *parse_runtime_version("86.0.616.0"));
    EXPECT_LT(*parse_runtime_version("86.0.616.0"), *parse_runtime_version("100.0.0.0"));
    EXPECT_LT(*parse_runtime_version("9.9.9.9"), *parse_runtime_version("10.0.0.0"));
}

}  // namespace
}  // namespace orvyne::installer::webview
