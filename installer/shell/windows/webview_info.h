// `orvyne-setup --webview-info`: what the WebView2 lookup read and chose,
// and whether the chosen runtime creates an environment, for a person to
// send us when the window does not open.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "installer/shell/webview_discovery.h"
#include "installer/shell/windows/webview_runtime.h"

namespace orvyne::installer::win {

using RuntimeLoader = std::function<Result<EnvironmentCreator>(const webview::FoundRuntime& runtime,
                                                               const std::optional<std::string>& user_data_folder)>;

// Runs the lookup over `source` for the program at `executable`, writes the
// report to `out`, then loads the chosen runtime with `load` and creates an
// environment in `default_user_data_folder` (unless a variable or policy
// names another), without any window, waiting for it on this thread's
// message loop. Ends with "environment: created ..." and 0, or
// "environment: not created: <why>" and 101.
int print_webview_info(webview::DiscoverySource& source, const std::string& executable,
                       const std::wstring& default_user_data_folder, const RuntimeLoader& load, std::FILE* out);

}  // namespace orvyne::installer::win
