// Everything the window needs, fixed when the program is built: identity,
// the window's settings, the page files and the script the page finds before
// its own. Window-independent, so it can be checked without a display.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "installer/shell/gtk/page_files.h"

namespace orvyne::installer {

struct WindowSettings {
    std::string label;
    std::string title;
    int width = 0;   // inner size, logical pixels
    int height = 0;
    bool resizable = false;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowSettings window;
    std::string scheme;          // the page's own URI scheme
    std::string start_uri;       // the page loaded into the window
    std::string message_channel; // script message handler the bridge posts to
    std::string bridge_script;   // injected before the page's own scripts
    std::span<const unsigned char> window_icon;  // 16 x 16 RGBA, rows top down
    std::span<const PageFile> files;
};

inline constexpr int window_icon_size = 16;

// Fails when the page that the window opens is not embedded.
Result<AppContext> build_app_context();

// The page's script API: window.__ORVYNE__ = {core: {invoke}, config}.
// Empty URLs are left out of config so the page keeps its own defaults.
std::string make_bridge_script(std::string_view channel, std::string_view terms_url,
                               std::string_view docs_url);

}  // namespace orvyne::installer
