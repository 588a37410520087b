/*
 * Implements the diagnostic run: discovery over the given source, its report printed line by line,
 * then the chosen runtime loaded and an environment created with no window. COM is set up as a
 * single-threaded apartment, and create() pumps this thread's messages until the runtime's
 * completion callback marks the shared Outcome settled or 60 seconds pass. The Outcome is shared
 * with that callback so an answer arriving after a timeout still writes into a live object. The
 * exit code is 0 when an environment was created, else 101.
 */
#include "installer/shell/windows/webview_info.h"

#include <memory>

#include "installer/shell/windows/com.h"
#include "installer/shell/windows/environment_options.h"

namespace orvyne::installer::win {
namespace {

using namespace webview2;

// Process exit codes returned by print_webview_info.
constexpr int kCreated = 0;
constexpr int kNotCreated = 101;
// A runtime's first start on a slow machine takes seconds; one that has
// not answered after this will not.
constexpr ULONGLONG kCreationLimitMs = 60'000;

// Writes the bytes as they are, with no format parsing, then a newline.
void put_line(std::FILE* out, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
}

// Filled only by the completion callback; settled stays false until the runtime answers.
struct Outcome {
    bool settled = false;
    ComRef<ICoreWebView2Environment> environment;
    std::string error;
};

// Turns this thread's message loop until `outcome` is settled or the limit
// has passed: the runtime answers through it.
void wait_for(const Outcome& outcome) {
    // Fixed once, so waking for messages never extends the limit.
    const ULONGLONG deadline = GetTickCount64() + kCreationLimitMs;
    while (!outcome.settled) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            // The completion callback runs inside DispatchMessageW, so the check follows each
            // message rather than waiting for the queue to empty.
            if (outcome.settled) return;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        // Sleeps until input arrives or the remaining time runs out; with 1,500 ms left it waits
        // at most 1.5 seconds.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
}

std::string create(const EnvironmentCreator& creator, const std::wstring& folder, std::FILE* out) {
    auto options = make_environment_options();
    // Shared with the callback so a late answer after wait_for gives up does not touch a destroyed
    // object.
    auto outcome = std::make_shared<Outcome>();
    create_environment(creator, folder, options.get(),
                       [outcome](ICoreWebView2Environment* env, const std::string& error) {
                           outcome->settled = true;
                           outcome->environment = ComRef<ICoreWebView2Environment>::share(env);
                           outcome->error = error;
                       });
    wait_for(*outcome);
    // The limit in this text matches kCreationLimitMs of 60,000 ms.
    if (!outcome->settled) return "the runtime did not answer within 60 seconds";
    // Settled with no environment: the reason comes from create_environment after its retry.
    if (!outcome->environment) return outcome->error;
    CoTaskString version;
    const HRESULT hr = outcome->environment->get_BrowserVersionString(version.put());
    put_line(out, "environment: created (browser version " +
                      (SUCCEEDED(hr) ? narrow(version.view()) : "unknown: " + hresult_text(hr)) + ")");
    // Released here, inside the apartment, whoever still holds the outcome.
    outcome->environment.reset();
    // An empty string means success to print_webview_info.
    return "";
}

}  // namespace

int print_webview_info(webview::DiscoverySource& source, const std::string& executable,
                       const std::wstring& default_user_data_folder, const RuntimeLoader& load, std::FILE* out) {
    const webview::RuntimeDiscovery found = webview::discover_runtime(source, executable);
    put_line(out, "program: " + executable);
    for (const std::string& line : webview::discovery_report(found, narrow(default_user_data_folder))) {
        put_line(out, line);
    }
    // Starts as the discovery failure, which stays the error when no runtime was chosen.
    std::string error = found.failure;
    if (found.runtime) {
        auto creator = load(*found.runtime, found.user_data_folder);
        if (!creator) {
            error = creator.error();
        } else {
            // As the window does it: a single-threaded apartment on this thread.
            const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            // The error text carries the HRESULT so the report shows why the apartment could not
            // be set.
            if (FAILED(com)) {
                error = "this thread cannot host the web view: " + hresult_text(com);
            } else {
                error = create(*creator, default_user_data_folder, out);
                // Paired only with a successful CoInitializeEx, and reached after create() has
                // released the environment.
                CoUninitialize();
            }
        }
    }
    if (!error.empty()) put_line(out, "environment: not created: " + error);
    std::fflush(out);
    // Any error text, from discovery, loading, COM or creation, gives 101.
    return error.empty() ? kCreated : kNotCreated;
}

}  // namespace orvyne::installer::win
