// The options the WebView2 environment is created with.
#pragma once

#include "installer/shell/windows/com.h"
#include "installer/shell/windows/webview2.h"

namespace orvyne::installer::win {

// The runtime's defaults (its entry takes no null options): every string
// unset (null), no single sign-on, and the target-compatible version
// webview::kTargetCompatibleVersion.
ComRef<webview2::ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace orvyne::installer::win
