// The wizard window on Windows: the context is built on a start-up thread
// of its own, then the WebView2 window runs on the main thread.
#include "installer/shell/wizard_window.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "installer/shell/app_context.h"
#include "installer/shell/windows/com.h"
#include "installer/shell/windows/webview_window.h"

namespace orvyne::installer {
namespace {

constexpr int startup_failure_exit = 101;
constexpr SIZE_T startup_stack_bytes = 8 * 1024 * 1024;

struct StartupJob {
    std::optional<Result<AppContext>> result;
};

DWORD WINAPI build_context_on_thread(LPVOID arg) {
    auto* job = static_cast<StartupJob*>(arg);
    try {
        job->result.emplace(
            build_app_context(ShellBackend{win::page_origin, webview2_post_expression()}));
    } catch (const std::exception& e) {
        job->result.emplace(fail(std::string("could not build the application context: ") + e.what()));
    } catch (...) {
        job->result.emplace(fail("could not build the application context"));
    }
    return 0;
}

// The context is built on a thread whose stack we size ourselves, so building
// it never depends on the main thread's 1 MiB; the thread is joined before
// any window exists.
Result<AppContext> build_context_with_big_stack() {
    StartupJob job;
    HANDLE thread = CreateThread(nullptr, startup_stack_bytes, &build_context_on_thread, &job,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return fail("failed to start the 8 MiB start-up thread: " +
                    win::hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    if (!job.result) return fail("the start-up thread ended without a context");
    return std::move(*job.result);
}

}  // namespace

int run_wizard_window(Platform& platform) {
    Result<AppContext> ctx = build_context_with_big_stack();
    if (!ctx) {
        std::fprintf(stderr, "error while starting Orvyne installer: %s\n", ctx.error().c_str());
        std::fflush(stderr);
        return startup_failure_exit;
    }
    try {
        win::WebViewHost host = win::system_webview_host();
        return win::run_webview_window(platform, *ctx, host);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Orvyne installer: %s\n", e.what());
        std::fflush(stderr);
        return startup_failure_exit;
    }
}

}  // namespace orvyne::installer
