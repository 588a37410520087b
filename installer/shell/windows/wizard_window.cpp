// The wizard window on Windows: the context is built on the start-up
// thread, then the WebView2 window runs on the main thread.
#include "installer/shell/wizard_window.h"

#include <cstdio>
#include <exception>
#include <string>

#include "installer/shell/app_context.h"
#include "installer/shell/windows/webview_info.h"
#include "installer/shell/windows/webview_window.h"

namespace orvyne::installer {
namespace {

// The same exit code as a failure inside the window, so callers cannot tell a start-up failure
// from a runtime failure by the code alone.
constexpr int kStartupFailureExit = 101;

}  // namespace

int run_wizard_window(Platform& platform) {
    // The context is built before any window exists; if it fails, nothing is shown and one line
    // goes to standard error.
    Result<AppContext> ctx =
        build_app_context_on_startup_thread(ShellBackend{win::kPageOrigin, webview2_post_expression()});
    if (!ctx) {
        std::fprintf(stderr, "error while starting Orvyne installer: %s\n", ctx.error().c_str());
        std::fflush(stderr);
        return kStartupFailureExit;
    }
    // Exceptions from building the host or from running the window are caught here. They reach
    // standard error and give 101 instead of escaping the process.
    try {
        win::WebViewHost host = win::system_webview_host();
        return win::run_webview_window(platform, *ctx, host);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Orvyne installer: %s\n", e.what());
        std::fflush(stderr);
        return kStartupFailureExit;
    }
}

int run_webview_info(Platform& platform) {
    const auto source = win::system_discovery_source();
    const Result<AppContext> ctx = build_app_context(ShellBackend{win::kPageOrigin, webview2_post_expression()});
    // A failed context still lets the info be printed, with an empty data folder.
    const std::wstring folder = ctx ? win::user_data_folder(platform, ctx->identifier) : std::wstring();
    return win::print_webview_info(*source, win::executable_path(), folder, &win::load_runtime, stdout);
}

}  // namespace orvyne::installer
