// The wizard window on Windows: one top-level Win32 window holding a WebView2
// controller that shows the embedded page from a plain-http local origin and
// carries page calls to the command dispatcher. The runtime and the failure
// dialog come through WebViewHost, so tests put a fake environment and a
// recorder in their place.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "installer/shell/app_context.h"
#include "installer/shell/windows/webview_runtime.h"
#include "platform/platform.h"

namespace orvyne::installer::win {

// Where the page is served from. Every request under it is answered from the
// embedded table, so none of them reaches the network.
inline constexpr char page_origin[] = "http://orvyne.localhost";

struct WebViewHost {
    // Finds the runtime's environment entry, or says why there is none.
    std::function<Result<EnvironmentCreator>()> find_runtime;
    // Shows the person why the window cannot be shown. `owner` is the
    // window when one exists, else null.
    std::function<void(HWND owner, const std::wstring& text)> show_failure;
};

// The real runtime and a message box.
WebViewHost system_webview_host();

// The text of the failure dialog for a start-up error.
std::wstring failure_dialog_text(const std::string& error);

// The per-user data folder of the web view: <local app data>\<identifier>.
// Empty when no local application-data folder is known.
std::wstring user_data_folder(Platform& platform, const std::string& identifier);

// Opens the window for `ctx` and runs the message loop until it is closed.
// Returns 0 when the window was closed; 101 when the runtime is missing or
// fails (then standard error gets "error while running Orvyne installer: "
// and the error, and host.show_failure is called once). The page's `quit`
// ends the process from inside the loop.
int run_webview_window(Platform& platform, const AppContext& ctx, WebViewHost& host);

}  // namespace orvyne::installer::win
