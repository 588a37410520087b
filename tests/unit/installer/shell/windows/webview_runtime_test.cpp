// Finding the WebView2 runtime: which install wins, and what is said when
// there is none, against a scripted registry, environment and disk.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "installer/shell/windows/com.h"
#include "installer/shell/windows/webview_runtime.h"

namespace orvyne::installer::win {
namespace {

const std::wstring client_key = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + kRuntimeClientId;

class ScriptedProbe final : public RuntimeProbe {
public:
    std::map<std::tuple<RegistryView, std::wstring, std::wstring>, std::wstring> registry;
    std::map<std::wstring, std::wstring> variables;
    std::set<std::wstring> files;

    std::optional<std::wstring> registry_string(RegistryView view, const std::wstring& key,
                                                const std::wstring& value) override {
        auto it = registry.find({view, key, value});
        if (it == registry.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::wstring> environment(const std::wstring& name) override {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }
    bool file_exists(const std::wstring& path) override { return files.count(path) != 0; }
    std::optional<std::wstring> program_files_x86() override { return L"C:\\Program Files (x86)"; }
    std::optional<std::wstring> local_app_data() override { return L"C:\\Users\\t\\AppData\\Local"; }
};

constexpr wchar_t machine_dll[] =
    L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\EBWebView\\x64\\"
    L"EmbeddedBrowserWebView.dll";
constexpr wchar_t user_dll[] =
    L"C:\\Users\\t\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.1.0\\EBWebView\\x64\\"
    L"EmbeddedBrowserWebView.dll";
constexpr wchar_t located_dll[] = L"D:\\Apps\\WebView\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr wchar_t fixed_dll[] = L"E:\\Fixed\\Runtime\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

TEST(WebViewRuntime, FindsTheInstalledRuntime) {
    struct Case {
        const char* name;
        std::function<void(ScriptedProbe&)> arrange;
        std::wstring library;  // empty: a failure whose text starts with `error`
        std::string error;
    };
    auto machine = [](ScriptedProbe& p, RegistryView view, const std::wstring& pv) {
        p.registry[{view, client_key, L"pv"}] = pv;
    };
    const Case cases[] = {
        {"nothing registered", [](ScriptedProbe&) {}, L"", "the WebView2 runtime is not installed"},
        {"per-machine, default folder",
         [&](ScriptedProbe& p) {
             machine(p, RegistryView::machine_32, L"120.0.2210.91");
             p.files.insert(machine_dll);
         },
         machine_dll, ""},
        {"per-machine, registered location",
         [&](ScriptedProbe& p) {
             machine(p, RegistryView::machine_32, L"120.0.2210.91");
             p.registry[{RegistryView::machine_32, client_key, L"location"}] = L"D:\\Apps\\WebView";
             p.files.insert(located_dll);
             p.files.insert(machine_dll);
         },
         located_dll, ""},
        {"uninstalled per-machine leaves 0.0.0.0, per-user install",
         [&](ScriptedProbe& p) {
             machine(p, RegistryView::machine_32, L"0.0.0.0");
             p.files.insert(machine_dll);
             machine(p, RegistryView::user, L"121.0.1.0");
             p.files.insert(user_dll);
         },
         user_dll, ""},
        {"empty version",
         [&](ScriptedProbe& p) {
             machine(p, RegistryView::machine_64, L"");
             p.files.insert(machine_dll);
         },
         L"", "the WebView2 runtime is not installed"},
        {"registered without files",
         [&](ScriptedProbe& p) { machine(p, RegistryView::machine_32, L"120.0.2210.91"); }, L"",
         "the WebView2 runtime is registered but its files are missing"},
        {"override folder wins",
         [&](ScriptedProbe& p) {
             machine(p, RegistryView::machine_32, L"120.0.2210.91");
             p.files.insert(machine_dll);
             p.variables[kBrowserFolderVariable] = L"E:\\Fixed\\Runtime";
             p.files.insert(fixed_dll);
         },
         fixed_dll, ""},
        {"override folder without the runtime",
         [&](ScriptedProbe& p) {
             machine(p, RegistryView::machine_32, L"120.0.2210.91");
             p.files.insert(machine_dll);
             p.variables[kBrowserFolderVariable] = L"E:\\Fixed\\Runtime\\";
         },
         L"", "the WebView2 runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER was not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProbe probe;
        c.arrange(probe);
        const auto where = locate_runtime(probe);
        if (!c.library.empty()) {
            ASSERT_TRUE(where) << where.error();
            EXPECT_EQ(where->library, c.library);
            EXPECT_EQ(where->from_override, c.library == fixed_dll);
        } else {
            ASSERT_FALSE(where);
            EXPECT_EQ(where.error().rfind(c.error, 0), 0u) << where.error();
        }
    }
}

TEST(WebViewRuntime, ALibraryWithoutTheEntryIsRefused) {
    wchar_t system[MAX_PATH] = {};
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
        const auto entry = load_runtime(RuntimeLocation{c.library, L"1.0.0.0", false});
        ASSERT_FALSE(entry);
        EXPECT_NE(entry.error().find(c.error), std::string::npos) << entry.error();
        EXPECT_NE(entry.error().find(narrow(c.library)), std::string::npos) << entry.error();
    }
}

}  // namespace
}  // namespace orvyne::installer::win
