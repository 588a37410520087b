// Starting the WebView2 runtime: the arguments its entry gets for each way
// it was found, what the system source reads from the registry, and what
// is said when a library is not a runtime.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "installer/shell/windows/com.h"
#include "installer/shell/windows/environment_options.h"
#include "installer/shell/windows/webview_runtime.h"

namespace orvyne::installer::win {
namespace {

using webview::RegistryRoot;
using webview::RegistryView;
using webview::RuntimeType;

// Discovery source that answers from three maps the test fills in. Anything not put there answers
// nullopt or false, so each case arranges only what its way of finding the runtime needs. The
// Program Files (x86) and local app data roots are fixed.
class ScriptedSource final : public webview::DiscoverySource {
public:
    // Keyed by root, view, key path and value name. A lookup must match all four, so a value
    // placed under the other registry view or root is not found.
    std::map<std::tuple<RegistryRoot, RegistryView, std::string, std::string>, std::string> registry;
    std::map<std::string, std::string> variables;
    std::set<std::string> files;

    std::optional<std::string> registry_string(RegistryRoot root, RegistryView view, const std::string& key,
                                               const std::string& value) override {
        auto it = registry.find({root, view, key, value});
        if (it == registry.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> environment(std::string_view name) override {
        auto it = variables.find(std::string(name));
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }
    // True only for paths a case inserted into files.
    bool file_exists(const std::string& path) override { return files.count(path) != 0; }
    std::optional<std::string> program_files_x86() override { return "C:\\Program Files (x86)"; }
    // This root is the one under which the Clients pv case expects the per-user runtime folder.
    std::optional<std::string> local_app_data() override { return "C:\\Users\\t\\AppData\\Local"; }
};

// What the runtime's entry was called with, last call.
struct EntryCall {
    // Incremented on each call; reset with entry_call between cases, so 1 means this case called
    // the entry exactly once.
    int calls = 0;
    BOOL share_browser_process = FALSE;
    // -1 until the entry is called, which distinguishes "not called" from type 0.
    int runtime_type = -1;
    std::wstring user_data_folder;
    bool options_given = false;
};
// Kept at namespace scope because recording_entry is passed as a plain function pointer and has no
// other way to reach test state.
EntryCall entry_call;

// Has the runtime entry's signature. It records its arguments and returns S_OK without ever
// calling the completion handler, so only the arguments bind_runtime_entry forwards are under
// test.
HRESULT STDMETHODCALLTYPE recording_entry(BOOL share, int type, PCWSTR folder, IUnknown* options,
                                          webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
    ++entry_call.calls;
    entry_call.share_browser_process = share;
    entry_call.runtime_type = type;
    // A null folder is recorded as "<null>", so it cannot be confused with an empty string.
    entry_call.user_data_folder = folder != nullptr ? folder : L"<null>";
    entry_call.options_given = options != nullptr;
    return S_OK;
}

// Each case inserts this suffix after the runtime folder. That lets file_exists find the library
// at the path built from the folder discovery picked.
constexpr char kDll[] = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
const std::string kClientState = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::string kPolicy = "SOFTWARE\\Policies\\Microsoft\\Edge\\WebView2\\";

// The two installed cases expect runtime type 0 and the two fixed-folder cases expect 1. In three
// cases the data folder is the one passed to the creator; only the variable case replaces it.
TEST(WebViewRuntime, TheEntryGetsTheRuntimeTypeOfWhereTheRuntimeWasFound) {
    struct Case {
        const char* name;
        std::function<void(ScriptedSource&)> arrange;
        int runtime_type;
        std::wstring user_data_folder;
    };
    const Case cases[] = {
        {"installed, found through ClientState",
         [](ScriptedSource& s) {
             // Installed runtime registered machine-wide in the 32-bit view; the registry value is
             // itself the runtime folder.
             s.registry[{RegistryRoot::local_machine, RegistryView::view_32, kClientState, "EBWebView"}] =
                 "C:\\WV\\120.0.2210.91";
             s.files.insert(std::string("C:\\WV\\120.0.2210.91") + kDll);
         },
         0, L"C:\\Users\\t\\AppData\\Local\\pro.orvyne.installer"},
        {"installed, found through Clients pv",
         [](ScriptedSource& s) {
             // Here the registry gives only a version, under the current user. The folder is then
             // local app data plus Microsoft\EdgeWebView\Application\<version>, which is where
             // this case places the library.
             s.registry[{RegistryRoot::current_user, RegistryView::view_32,
                         "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "pv"}] =
                 "121.0.2277.4";
             s.files.insert(
                 std::string("C:\\Users\\t\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.2277.4") + kDll);
         },
         0, L"C:\\Users\\t\\AppData\\Local\\pro.orvyne.installer"},
        {"fixed folder from the variable, data folder from the variable",
         [](ScriptedSource& s) {
             s.variables["WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = "D:\\Fixed";
             // The non-ASCII letter checks that the UTF-8 variable reaches the entry correctly
             // widened.
             s.variables["WEBVIEW2_USER_DATA_FOLDER"] = "E:\\Dat\u00e4";
             s.files.insert(std::string("D:\\Fixed") + kDll);
         },
         1, L"E:\\Dat\u00e4"},
        {"fixed folder from the policy",
         [](ScriptedSource& s) {
             // The policy is read from the 64-bit view of the local machine, under the key named
             // BrowserExecutableFolder with the value name "*".
             s.registry[{RegistryRoot::local_machine, RegistryView::view_64, kPolicy + "BrowserExecutableFolder",
                         "*"}] = "D:\\Fixed";
             s.files.insert(std::string("D:\\Fixed") + kDll);
         },
         1, L"C:\\Users\\t\\AppData\\Local\\pro.orvyne.installer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source;
        c.arrange(source);
        const auto found = webview::discover_runtime(source, "C:\\Setup\\orvyne-setup.exe");
        ASSERT_TRUE(found.runtime) << found.failure;
        // Reset before each case so the checks below see only this case's call.
        entry_call = {};
        const EnvironmentCreator create =
            bind_runtime_entry(&recording_entry, found.runtime->type, found.user_data_folder);
        auto options = make_environment_options();
        ASSERT_EQ(create(L"C:\\Users\\t\\AppData\\Local\\pro.orvyne.installer", options.get(), nullptr), S_OK);
        EXPECT_EQ(entry_call.calls, 1);
        // Every case expects the browser process to be shared.
        EXPECT_EQ(entry_call.share_browser_process, TRUE);
        EXPECT_EQ(entry_call.runtime_type, c.runtime_type);
        EXPECT_EQ(entry_call.user_data_folder, c.user_data_folder);
        EXPECT_TRUE(entry_call.options_given);
    }
}

// One library that cannot be loaded and one that loads but exports no environment entry. In both
// cases the error must say what went wrong and name the library's path.
TEST(WebViewRuntime, ALibraryWithoutTheEntryIsRefused) {
    wchar_t system[MAX_PATH] = {};
    // Building both paths inside the system directory keeps them absolute: kernel32.dll exists
    // there, and the made-up name does not.
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    struct Case {
        std::wstring library;
        std::string error;
    };
    for (const Case& c : {
             Case{std::wstring(system) + L"\\no-such-runtime.dll", "could not be loaded"},
             Case{std::wstring(system) + L"\\kernel32.dll", "has no environment entry"},
         }) {
        SCOPED_TRACE(narrow(c.library));
        webview::FoundRuntime runtime{narrow(system), narrow(c.library), "120.0.2210.91", RuntimeType::evergreen,
                                      "test"};
        const auto entry = load_runtime(runtime, std::nullopt);
        // The result must be falsy and carry an error, not an entry.
        ASSERT_FALSE(entry);
        EXPECT_NE(entry.error().find(c.error), std::string::npos) << entry.error();
        EXPECT_NE(entry.error().find(narrow(c.library)), std::string::npos) << entry.error();
    }
}

// The system source against values this test writes below its own key.
TEST(WebViewRuntime, TheSystemSourceReadsStringsAndNumbers) {
    // Written under the current user, so the test needs no elevation. The key is deleted at the
    // end.
    const std::wstring key = L"Software\\OrvyneTests\\WebViewRuntime";
    HKEY written = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &written, nullptr),
              ERROR_SUCCESS);
    auto put = [&](const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(RegSetValueExW(written, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    };
    const std::wstring folder = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
    // The byte count includes the terminating null: (size + 1) * 2 bytes.
    put(L"EBWebView", REG_SZ, folder.c_str(), static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    // Stored without its terminating null.
    const std::wstring bare = L"C:\\Fixed\\Z\u00fcrich";
    // Counts only the characters, so the reader has to stop at the stored length rather than
    // search for a null.
    put(L"bare", REG_SZ, bare.c_str(), static_cast<DWORD>(bare.size() * sizeof(wchar_t)));
    const DWORD one = 1;
    // A DWORD is expected back as decimal text, here "1".
    put(L"ReleaseChannelPreference", REG_DWORD, &one, sizeof one);
    const std::wstring expand = L"%ORVYNE_TEST_RUNTIME_BASE%\\runtime";
    // The value is stored unexpanded. The variable is only set further down, before reading, so
    // the expected "D:\Base\runtime" shows that expansion happens when the value is read.
    put(L"expand", REG_EXPAND_SZ, expand.c_str(), static_cast<DWORD>((expand.size() + 1) * sizeof(wchar_t)));
    const BYTE binary[] = {1, 2, 3};
    // Binary data is not a string, so this case expects nullopt.
    put(L"binary", REG_BINARY, binary, sizeof binary);
    RegCloseKey(written);
    SetEnvironmentVariableW(L"ORVYNE_TEST_RUNTIME_BASE", L"D:\\Base");

    const auto source = system_discovery_source();
    const std::string k = narrow(key);
    struct Case {
        std::string value;
        std::optional<std::string> expected;
    };
    for (const Case& c : {
             Case{"EBWebView", narrow(folder)},
             Case{"bare", narrow(bare)},
             Case{"ReleaseChannelPreference", "1"},
             Case{"expand", "D:\\Base\\runtime"},
             Case{"binary", std::nullopt},
             Case{"missing", std::nullopt},
         }) {
        SCOPED_TRACE(c.value);
        // Each value is read through the 64-bit view of the current user's hive.
        EXPECT_EQ(source->registry_string(RegistryRoot::current_user, RegistryView::view_64, k, c.value), c.expected);
    }
    // A key that does not exist answers nullopt rather than an error.
    EXPECT_EQ(source->registry_string(RegistryRoot::current_user, RegistryView::view_64, k + "\\missing", "EBWebView"),
              std::nullopt);
    EXPECT_EQ(source->environment("ORVYNE_TEST_RUNTIME_BASE"), "D:\\Base");
    EXPECT_EQ(source->environment("ORVYNE_TEST_NO_SUCH_VARIABLE"), std::nullopt);
    // Passing nullptr removes the variable from this process again.
    SetEnvironmentVariableW(L"ORVYNE_TEST_RUNTIME_BASE", nullptr);
    // The test key goes first, because RegDeleteKeyW cannot delete a key that still has subkeys.
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OrvyneTests");
}

}  // namespace
}  // namespace orvyne::installer::win
