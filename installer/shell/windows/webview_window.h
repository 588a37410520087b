// The wizard window on Windows: one top-level Win32 window holding a WebView2
// controller that shows the embedded page from a plain-http local origin and
// carries page calls to the command dispatcher. The runtime and the failure
// dialog come through WebViewHost, so tests put a fake environment and a
// recorder in their place.
#pragma once

#include "common/result.h"
#include "installer/shell/app_context.h"
#include "installer/shell/windows/webview_host.h"
#include "platform/platform.h"

namespace orvyne::installer::win {

// Where the page is served from. Every request under it is answered from the
// embedded table, so none of them reaches the network.
inline constexpr char kPageOrigin[] = "http://orvyne.localhost";

// Opens the window for `ctx` and runs the message loop until it is closed.
// Returns 0 when the window was closed; 101 when the runtime is missing or
// fails (then standard error gets "error while running Orvyne installer: "
// and the error, and host.show_failure is called once). The page's `quit`
// ends the process from inside the loop.
int run_webview_window(Platform& platform, const AppContext& ctx, WebViewHost& host);

}  // namespace orvyne::installer::win
