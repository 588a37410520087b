// A stand-in for the WebView2 runtime's library, for running
// `orvyne-setup --webview-info` end to end under Wine: the program finds it
// the way it finds a real runtime, loads it and calls its environment
// entry. The environment it creates answers its browser version with what
// the entry was given, so the test reads the arguments from the report.
// ORVYNE_FAKE_RUNTIME_FAILURES=<n> makes the first n creations fail.
#include <cstdlib>
#include <string>

#include "installer/shell/windows/com.h"
#include "installer/shell/windows/webview2.h"

namespace {

using namespace orvyne::webview2;
using orvyne::installer::win::co_task_copy;
using orvyne::installer::win::ComObject;
using orvyne::installer::win::ComRef;

// The environment passed to the completion handler. Only its browser version answers, with the
// description built from the creation call. Every other method returns E_NOTIMPL.
class Environment final : public ComObject<ICoreWebView2Environment> {
public:
    explicit Environment(std::wstring description) : description_(std::move(description)) {}
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                        ICoreWebView2WebResourceResponse**) override {
        return E_NOTIMPL;
    }
    // Hands the caller its own copy of the description, to be freed like any COM out string,
    // leaving description_ in place for later calls.
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        *version = co_task_copy(description_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                             EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }

private:
    std::wstring description_;
};

// Renders one string option for the report. It gives <no options> when no options interface was
// obtained and <failed> when the getter fails. It gives null when the getter yields no string, and
// otherwise the value in double quotes, after freeing the getter's string.
std::wstring option(ICoreWebView2EnvironmentOptions* options,
                    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    if (options == nullptr) return L"<no options>";
    LPWSTR value = nullptr;
    if (FAILED((options->*get)(&value))) return L"<failed>";
    if (value == nullptr) return L"null";
    std::wstring text = L"\"" + std::wstring(value) + L"\"";
    CoTaskMemFree(value);
    return text;
}

// Counts every call to the entry for as long as the library stays loaded. Each description shows
// this count, and the count decides which calls fail.
int attempts = 0;

// Answered from the message loop, as the runtime does.
ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> pending_handler;
// The answer the next timer tick delivers. A second call before that tick overwrites what the
// first one left.
ComRef<ICoreWebView2Environment> pending_environment;
HRESULT pending_result = S_OK;

// Kills its own timer so the answer is delivered once. It moves the handler and environment out
// before Invoke, so a creation started from inside Invoke can set new pending values without this
// call dropping them.
void CALLBACK answer(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto handler = std::move(pending_handler);
    auto environment = std::move(pending_environment);
    if (handler) handler->Invoke(pending_result, environment.get());
}

}  // namespace

// Answers asynchronously: it returns S_OK at once, and the handler gets the result later on this
// thread's message loop. The caller must therefore pump messages.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(BOOL share_browser_process, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* options_object,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    ++attempts;
    // When the variable is unset or not a number, atoi yields 0 and no call fails. With 2,
    // attempts 1 and 2 fail and the third succeeds.
    const char* failures = std::getenv("ORVYNE_FAKE_RUNTIME_FAILURES");
    const bool failing = failures != nullptr && attempts <= std::atoi(failures);
    ComRef<ICoreWebView2EnvironmentOptions> options;
    if (options_object != nullptr) {
        // If the object lacks the options interface, options stays empty and every option reads
        // <no options>.
        options_object->QueryInterface(ICoreWebView2EnvironmentOptions::kIid, reinterpret_cast<void**>(options.put()));
    }
    // For example, a call with no options on its first attempt reads "fake share=0 type=0
    // attempt=1 data=null target=<no options> ...".
    std::wstring description =
        L"fake share=" + std::to_wstring(share_browser_process) + L" type=" + std::to_wstring(runtime_type) +
        L" attempt=" + std::to_wstring(attempts) + L" data=" +
        (user_data_folder != nullptr ? user_data_folder : L"null") + L" target=" +
        option(options.get(), &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion) + L" language=" +
        option(options.get(), &ICoreWebView2EnvironmentOptions::get_Language) + L" arguments=" +
        option(options.get(), &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
    // Takes a reference of its own, because the handler is used only after this call has returned.
    pending_handler = ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
    pending_result = failing ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
    // A failing attempt delivers the error with no environment.
    pending_environment = failing ? ComRef<ICoreWebView2Environment>()
                                  : ComRef<ICoreWebView2Environment>::adopt(new Environment(description));
    // A thread timer with no window and id 0 gets a fresh id, which answer receives and kills.
    SetTimer(nullptr, 0, 0, &answer);
    return S_OK;
}
