#include "installer/shell/windows/webview_runtime.h"

#include <shlobj.h>

#include <array>
#include <utility>

#include "installer/shell/windows/com.h"

namespace orvyne::installer::win {
namespace {

using namespace webview2;

std::wstring join(std::wstring base, std::wstring_view piece) {
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
    base += piece;
    return base;
}

// "0.0.0.0" is what an uninstalled runtime leaves behind.
bool is_registered_version(const std::optional<std::wstring>& pv) {
    return pv && !pv->empty() && *pv != L"0.0.0.0";
}

class SystemProbe final : public RuntimeProbe {
public:
    std::optional<std::wstring> registry_string(RegistryView view, const std::wstring& key,
                                                const std::wstring& value) override {
        HKEY root = view == RegistryView::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        DWORD flags = RRF_RT_REG_SZ;
        if (view == RegistryView::machine_32) flags |= RRF_SUBKEY_WOW6432KEY;
        if (view == RegistryView::machine_64) flags |= RRF_SUBKEY_WOW6464KEY;
        DWORD bytes = 0;
        if (RegGetValueW(root, key.c_str(), value.c_str(), flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (RegGetValueW(root, key.c_str(), value.c_str(), flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        text.resize(wcsnlen(text.c_str(), text.size()));
        return text;
    }
    std::optional<std::wstring> environment(const std::wstring& name) override {
        const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        if (n <= 1) return std::nullopt;
        std::wstring value(n, L'\0');
        const DWORD got = GetEnvironmentVariableW(name.c_str(), value.data(), n);
        if (got == 0 || got >= n) return std::nullopt;
        value.resize(got);
        return value;
    }
    bool file_exists(const std::wstring& path) override {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    std::optional<std::wstring> program_files_x86() override { return known_folder(FOLDERID_ProgramFilesX86); }
    std::optional<std::wstring> local_app_data() override { return known_folder(FOLDERID_LocalAppData); }

private:
    static std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
        PWSTR path = nullptr;
        std::optional<std::wstring> out;
        if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) out = path;
        CoTaskMemFree(path);
        return out;
    }
};

// The runtime's own environment entry. Its first two arguments tell it to
// reuse a browser process already running for the same data folder and
// which kind of install it was found in; the options may not be null.
using RuntimeEntry = HRESULT(STDMETHODCALLTYPE*)(bool reuse_running_browser, int install_kind, PCWSTR user_data_folder,
                                                 IUnknown* options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
constexpr char kRuntimeEntryName[] = "CreateWebViewEnvironmentWithOptionsInternal";
// Found through its EdgeUpdate client (evergreen) or named by the override
// folder (fixed version).
constexpr int kEvergreenInstall = 1;
constexpr int kFixedInstall = 0;

}  // namespace

Result<RuntimeLocation> locate_runtime(RuntimeProbe& probe) {
    if (auto folder = probe.environment(kBrowserFolderVariable)) {
        const std::wstring library = join(*folder, kRuntimeLibrary);
        if (!probe.file_exists(library)) {
            return fail("the WebView2 runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER was not found at " +
                        narrow(library));
        }
        return RuntimeLocation{library, L"", true};
    }

    const std::wstring client_key = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + kRuntimeClientId;
    struct Install {
        RegistryView view;
        std::optional<std::wstring> (RuntimeProbe::*base)();
    };
    // Per-machine installs register in the 32-bit view of the registry on
    // 64-bit Windows; the 64-bit view is read as well in case that changes.
    const std::array<Install, 3> installs{{
        {RegistryView::machine_32, &RuntimeProbe::program_files_x86},
        {RegistryView::machine_64, &RuntimeProbe::program_files_x86},
        {RegistryView::user, &RuntimeProbe::local_app_data},
    }};
    std::string seen;
    for (const Install& install : installs) {
        const auto version = probe.registry_string(install.view, client_key, L"pv");
        if (!is_registered_version(version)) continue;
        std::vector<std::wstring> folders;
        if (auto location = probe.registry_string(install.view, client_key, L"location")) {
            folders.push_back(join(*location, *version));
        }
        if (auto base = (probe.*install.base)()) {
            folders.push_back(join(join(*base, L"Microsoft\\EdgeWebView\\Application"), *version));
        }
        for (const std::wstring& folder : folders) {
            const std::wstring library = join(folder, kRuntimeLibrary);
            if (probe.file_exists(library)) return RuntimeLocation{library, *version, false};
            if (seen.empty()) seen = narrow(library);
        }
    }
    if (!seen.empty()) {
        return fail("the WebView2 runtime is registered but its files are missing (" + seen + ")");
    }
    return fail("the WebView2 runtime is not installed");
}

Result<EnvironmentCreator> load_runtime(const RuntimeLocation& where) {
    // Its own folder first for the libraries it depends on.
    HMODULE module = LoadLibraryExW(where.library.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        return fail("the WebView2 runtime at " + narrow(where.library) +
                    " could not be loaded: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    auto entry = reinterpret_cast<RuntimeEntry>(reinterpret_cast<void*>(GetProcAddress(module, kRuntimeEntryName)));
    if (entry == nullptr) {
        FreeLibrary(module);
        return fail("the WebView2 runtime at " + narrow(where.library) + " has no environment entry");
    }
    // The library stays loaded for the life of the process: the browser it
    // starts calls back into it.
    const int kind = where.from_override ? kFixedInstall : kEvergreenInstall;
    return EnvironmentCreator([entry, kind](PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return entry(true, kind, folder, options, handler);
    });
}

Result<EnvironmentCreator> find_installed_runtime() {
    SystemProbe probe;
    auto where = locate_runtime(probe);
    if (!where) return fail(where.error());
    return load_runtime(*where);
}

}  // namespace orvyne::installer::win
