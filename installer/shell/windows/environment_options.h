// The options the WebView2 environment is created with.
#pragma once

#include "installer/shell/windows/com.h"
#include "installer/shell/windows/webview2.h"

namespace orvyne::installer::win {

// The runtime's defaults, spelled out (its entry takes no null options),
// asking for the first runtime version that has every interface the window
// uses.
ComRef<webview2::ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace orvyne::installer::win
