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

}  // namespace orvyne::installer::win
