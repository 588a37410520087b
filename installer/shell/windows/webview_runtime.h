// Finding the WebView2 runtime installed on this machine and its entry that
// creates an environment. What the lookup reads from the system goes through
// RuntimeProbe, so tests script it; what the window calls is an
// EnvironmentCreator, so tests hand it a fake environment instead.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "installer/shell/windows/webview2.h"

namespace orvyne::installer::win {

// Starts creating an environment whose per-user data lives in
// `user_data_folder`; completion is reported through `handler`, possibly
// before the call returns. A failed HRESULT means the handler is not called.
using EnvironmentCreator =
    std::function<HRESULT(PCWSTR user_data_folder, webview2::ICoreWebView2EnvironmentOptions* options,
                          webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// The EdgeUpdate client of the WebView2 runtime: its `pv` value under
// Clients\<this id> names the installed version.
inline constexpr wchar_t kRuntimeClientId[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Overrides the lookup with the runtime's folder (the one holding
// msedgewebview2.exe), as for a fixed-version runtime.
inline constexpr wchar_t kBrowserFolderVariable[] = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The library inside a runtime folder that carries the environment entry.
inline constexpr wchar_t kRuntimeLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

enum class RegistryView { machine_32, machine_64, user };

class RuntimeProbe {
public:
    virtual ~RuntimeProbe() = default;
    // A string value; nullopt when the key or the value is missing.
    virtual std::optional<std::wstring> registry_string(RegistryView view, const std::wstring& key,
                                                        const std::wstring& value) = 0;
    // An environment variable; nullopt when unset or empty.
    virtual std::optional<std::wstring> environment(const std::wstring& name) = 0;
    virtual bool file_exists(const std::wstring& path) = 0;
    // Program Files (x86) and the user's local application data.
    virtual std::optional<std::wstring> program_files_x86() = 0;
    virtual std::optional<std::wstring> local_app_data() = 0;
};

struct RuntimeLocation {
    std::wstring library;   // full path of the runtime library
    std::wstring version;   // the registered version; empty for the override
    bool from_override = false;
};

// The runtime the window will use: the folder of the override variable when
// set, else an installed runtime found through its EdgeUpdate client
// (per-machine, then per-user), whose version is registered and whose
// library exists. The failure text says what is missing.
Result<RuntimeLocation> locate_runtime(RuntimeProbe& probe);

// Loads the runtime's library and returns its environment entry.
Result<EnvironmentCreator> load_runtime(const RuntimeLocation& where);

// locate_runtime on the real system, then load_runtime.
Result<EnvironmentCreator> find_installed_runtime();

}  // namespace orvyne::installer::win
