// Everything the window needs, fixed when the program is built: identity,
// the window's settings, the page files and the script the page finds before
// its own. Window-independent, so it can be checked without a display.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "installer/shell/page_files.h"

namespace orvyne::installer {

struct WindowSettings {
    std::string label;
    std::string title;
    int width = 0;   // inner size, logical pixels
    int height = 0;
    bool resizable = false;
};

// What a web view backend brings to the shared context: where it serves the
// page from and how page calls leave the page.
struct ShellBackend {
    // scheme://host the page files are served from, without a trailing slash
    // ("orvyne://app", "http://orvyne.localhost").
    std::string origin;
    // A script expression that evaluates, before the page's own scripts run,
    // to a function post(text) -> Promise of the answer object
    // {ok:true,value} or {ok:false,error} for one call given as JSON text
    // {"cmd":...,"args":...}; or to null when the backend's channel is
    // missing (the page then finds no script API).
    std::string post_expression;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowSettings window;
    std::string origin;          // as in ShellBackend
    std::string start_uri;       // the page loaded into the window
    std::string bridge_script;   // injected before the page's own scripts
    std::span<const unsigned char> window_icon;  // 16 x 16 RGBA, rows top down
    std::span<const PageFile> files;
};

inline constexpr int kWindowIconSize = 16;

// Fails when the page that the window opens is not embedded.
Result<AppContext> build_app_context(const ShellBackend& backend);

// build_app_context on a start-up thread with an 8 MiB stack, joined before
// this returns, so building the context never depends on how much stack the
// main thread has. Fails with "failed to start the 8 MiB start-up thread: "
// and the reason when the thread cannot start.
Result<AppContext> build_app_context_on_startup_thread(const ShellBackend& backend);

// The page's script API: window.__ORVYNE__ = {core: {invoke}, config}, with
// invoke sending through `post_expression` (see ShellBackend). Empty URLs are
// left out of config so the page keeps its own defaults.
std::string make_bridge_script(std::string_view post_expression, std::string_view terms_url,
                               std::string_view docs_url);

// The post expressions of the two web views. WebKit: the script message
// handler `channel`, whose reply is the answer as JSON text. WebView2:
// chrome.webview.postMessage({id, call}) with the call's JSON text, answered
// by a web message (posted as JSON) {id, ok, value|error} with the same id.
std::string webkit_post_expression(std::string_view channel);
std::string webview2_post_expression();

}  // namespace orvyne::installer
