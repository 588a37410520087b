// The wizard window under Wine, for a person to look at and for the window
// tests to drive: with no option, the window runs against the fake WebView2
// environment, loads the page's files through the window's own resource
// handler and shows what was served where the page would be; it stays open
// until it is closed. With --system-runtime it runs exactly as the
// installer's window does, so without a runtime it ends with 101 and the
// failure dialog.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "fake_webview.h"
#include "installer/shell/app_context.h"
#include "installer/shell/page_files.h"
#include "installer/shell/windows/com.h"
#include "installer/shell/windows/webview_window.h"
#include "installer/shell/wizard_window.h"
#include "memory_platform.h"

namespace {

using namespace orvyne;
using namespace orvyne::installer;

// Stands where the page would be drawn: the page's background colour and a
// list of what the window served.
void show_served(test::FakeWebView& page) {
    std::wstring text = L"Fake web view: what the window served\r\n\r\n";
    for (const char* path : {"/index.html", "/wizard.js", "/images/wordmark.png", "/missing.css"}) {
        const test::ServedResource r = page.request(std::string(win::kPageOrigin) + path);
        text += win::widen(r.uri) + L"  " + std::to_wstring(r.status) + L"  " + std::to_wstring(r.body.size()) +
                L" bytes  " + r.headers + L"\r\n";
    }
    const RECT b = page.record().bounds;
    HWND panel = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, b.left + 24, b.top + 24,
                                 (b.right - b.left) - 48, (b.bottom - b.top) - 48, page.window(), nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    SendMessageW(panel, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
}

}  // namespace

int main(int argc, char** argv) {
    // Lines end in LF, as the installer's own streams do.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    test::MemoryPlatform platform;
    if (argc > 1 && std::string_view(argv[1]) == "--system-runtime") return run_wizard_window(platform);

    auto ctx = build_app_context(ShellBackend{win::kPageOrigin, webview2_post_expression()});
    if (!ctx) {
        std::fprintf(stderr, "%s\n", ctx.error().c_str());
        return 101;
    }
    test::FakeRuntime fake;
    fake.steps = {show_served};
    win::WebViewHost host{[&fake]() -> Result<win::EnvironmentCreator> { return fake.creator(); },
                          [](HWND, const std::wstring& text) { std::fprintf(stderr, "%s\n", win::narrow(text).c_str()); }};
    const int code = win::run_webview_window(platform, *ctx, host);
    std::printf("%s\n", code == 0 ? "closed" : "failed");
    return code;
}
