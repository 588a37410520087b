// Starting the WebView2 runtime found on this machine. Which runtime is
// decided by webview::discover_runtime over the system's registry,
// environment and disk; this part loads it and calls its environment entry
// with the arguments that describe how it was found. What the window calls
// is an EnvironmentCreator, so tests hand it a fake environment instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "installer/shell/webview_discovery.h"
#include "installer/shell/windows/webview2.h"

namespace orvyne::installer::win {

// Starts creating an environment whose per-user data lives in
// `user_data_folder`; completion is reported through `handler`, possibly
// before the call returns. A failed HRESULT means the handler is not called.
using EnvironmentCreator =
    std::function<HRESULT(PCWSTR user_data_folder, webview2::ICoreWebView2EnvironmentOptions* options,
                          webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// The environment entry that the runtime library exports
// (CreateWebViewEnvironmentWithOptionsInternal). The first argument asks it
// to share a browser process already running for the same data folder; the
// second is the runtime type. BOOL rather than bool: TRUE fills the whole
// register, so the runtime reads 1 whatever width it takes. The options
// may not be null.
using RuntimeEntry = HRESULT(STDMETHODCALLTYPE*)(
    BOOL share_browser_process, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr char kRuntimeEntryName[] = "CreateWebViewEnvironmentWithOptionsInternal";

// The registry, environment and disk of this machine.
std::unique_ptr<webview::DiscoverySource> system_discovery_source();

// The full path of the running program (UTF-8).
std::string executable_path();

// A creator that calls `entry` with TRUE and `type`; when `user_data_folder`
// is given (a variable or policy named it), it replaces the caller's folder.
EnvironmentCreator bind_runtime_entry(RuntimeEntry entry, webview::RuntimeType type,
                                      std::optional<std::string> user_data_folder);

// Loads the runtime's library and binds its environment entry. The library
// stays loaded for the life of the process.
Result<EnvironmentCreator> load_runtime(const webview::FoundRuntime& runtime,
                                        const std::optional<std::string>& user_data_folder);

// Discovery on this machine, then load_runtime. The failure says why no
// runtime could be used.
Result<EnvironmentCreator> find_installed_runtime();

// Called once with the created environment, or with null and the reason.
using EnvironmentDone = std::function<void(webview2::ICoreWebView2Environment* environment, const std::string& error)>;

// Creates an environment through `create`, and tries once more when the
// first try fails (the entry refuses, or reports a failed creation): a
// browser process still ending from an earlier run can make the first
// fail.
void create_environment(const EnvironmentCreator& create, const std::wstring& user_data_folder,
                        webview2::ICoreWebView2EnvironmentOptions* options, EnvironmentDone done);

}  // namespace orvyne::installer::win
