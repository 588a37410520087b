// A WebView2 environment without a browser, for running the wizard window
// under test: it implements the same interfaces the window calls, records
// what the window does to it, and plays the page's side from the window's
// own message loop (loading the page's files, navigations, new-window
// requests, web messages, a dying browser), as the runtime would.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "installer/shell/windows/com.h"
#include "installer/shell/windows/webview2.h"
#include "installer/shell/windows/webview_runtime.h"

namespace orvyne::test {

class FakeWebView;

// One answer the window gave to a resource request.
struct ServedResource {
    std::string uri;
    bool answered = false;  // put_Response was called
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    std::string body;
};

struct WebViewRecord {
    std::vector<std::string> calls;  // in order: "Navigate <uri>", "put_IsVisible 1", ...
    std::wstring user_data_folder;
    std::wstring target_version;
    // What each of the options' strings answered: "null" for nullptr.
    std::map<std::string, std::string> option_strings;
    int environment_attempts = 0;  // calls of the environment entry
    HWND parent = nullptr;
    std::map<std::string, BOOL> settings;  // the put_ calls on the settings
    std::vector<std::pair<std::wstring, int>> filters;
    std::wstring injected_script;
    std::vector<std::string> posted;  // PostWebMessageAsJson, as UTF-8
    RECT bounds{};
    // put_DefaultBackgroundColor, as "AARRGGBB"; empty when never set.
    std::string background;
    bool closed = false;
};

// What a test does once the page has been opened, one step per turn of the
// message loop.
using PageStep = std::function<void(FakeWebView&)>;

struct FakeRuntime {
    FakeRuntime() = default;
    FakeRuntime(const FakeRuntime&) = delete;
    FakeRuntime& operator=(const FakeRuntime&) = delete;
    ~FakeRuntime();

    HRESULT entry_result = S_OK;        // returned by the environment entry
    HRESULT environment_result = S_OK;  // handed to the environment handler
    // How many environment creations the two results above apply to; the
    // ones after succeed.
    int failing_attempts = 1000;
    HRESULT controller_result = S_OK;   // handed to the controller handler
    std::vector<PageStep> steps;
    // A runtime before these interfaces answers E_NOINTERFACE for them.
    bool has_controller2 = true;
    bool has_settings3 = true;
    WebViewRecord record;

    // The entry that the window calls instead of the runtime's.
    installer::win::EnvironmentCreator creator();
};

// The page's side, for steps.
class FakeWebView {
public:
    virtual ~FakeWebView() = default;
    virtual HWND window() const = 0;
    virtual WebViewRecord& record() = 0;
    // A request the page makes; the window's answer.
    virtual ServedResource request(const std::string& uri) = 0;
    // A navigation the page (or a drop) starts; true when the window let it go.
    virtual bool navigation(const std::string& uri) = 0;
    // window.open; true when the window handled it (no new window).
    virtual bool new_window(const std::string& uri) = 0;
    // chrome.webview.postMessage from a page at `source`.
    virtual void message(const std::string& source, const std::string& json) = 0;
    virtual void process_failed(webview2::COREWEBVIEW2_PROCESS_FAILED_KIND kind) = 0;
};

}  // namespace orvyne::test
