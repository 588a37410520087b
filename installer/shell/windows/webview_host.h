// What the wizard window needs from the machine besides its own window: the
// WebView2 runtime and a way to tell the person why there is no window.
// Tests put a fake environment and a recorder in their place.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "installer/shell/windows/webview_runtime.h"
#include "platform/platform.h"

namespace orvyne::installer::win {

// The per-monitor DPI functions of Windows 10 1607 and later. They are
// looked up when the program runs, never imported: a program that imports
// them does not load at all on an older Windows. Null when missing.
struct DpiFunctions {
    UINT(WINAPI* dpi_for_window)(HWND window) = nullptr;
    BOOL(WINAPI* adjust_window_rect_for_dpi)(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi) = nullptr;
};

DpiFunctions system_dpi_functions();

struct WebViewHost {
    // Finds the runtime's environment entry, or says why there is none.
    std::function<Result<EnvironmentCreator>()> find_runtime;
    // Shows the person why the window cannot be shown. `owner` is the
    // window when one exists, else null.
    std::function<void(HWND owner, const std::wstring& text)> show_failure;
    // What this Windows offers; without them the window falls back on the
    // system-wide DPI.
    DpiFunctions dpi = system_dpi_functions();
};

// The real runtime and a message box.
WebViewHost system_webview_host();

// The text of the failure dialog when the runtime could not be used at all.
std::wstring failure_dialog_text(const std::string& error);

// The text of the failure dialog when a web view that was running failed
// (its browser process ended): the runtime is there, so it names what
// happened instead of asking for an install.
std::wstring stopped_dialog_text(const std::string& error);

// The per-user data folder of the web view: <local app data>\<identifier>.
// Empty when no local application-data folder is known.
std::wstring user_data_folder(Platform& platform, const std::string& identifier);

}  // namespace orvyne::installer::win
