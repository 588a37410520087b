// The setup wizard's window: the page files, the script bridge to the command
// dispatcher and the event loop. One implementation per OS (shell/gtk/ on
// Linux).
#pragma once

#include "platform/platform.h"

namespace orvyne::installer {

// Builds the application context, opens the window `main` and runs the event
// loop until the window is closed. Returns the process exit code: 0 when the
// window was closed, 101 when start-up failed (one line on standard error
// says why, and no window was shown). The page's `quit` ends the process
// from inside the loop and never returns here.
int run_wizard_window(Platform& platform);

// --webview-info. On Windows: prints how the WebView2 runtime is looked up
// (each variable and registry value read, with its answer), the runtime
// chosen, the data folder, and whether an environment could be created
// without a window; returns 0 when it was, 101 otherwise. Other builds have
// no WebView2: one line on standard error says so, and it returns 2.
int run_webview_info(Platform& platform);

}  // namespace orvyne::installer
