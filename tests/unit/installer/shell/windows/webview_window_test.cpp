// The wizard window on Windows, run against a fake WebView2 environment:
// what the window looks like, how it sets up the web view, what it serves,
// how page calls travel, and how it ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_webview.h"
#include "memory_platform.h"
#include "installer/shell/app_context.h"
#include "installer/shell/bridge_call.h"
#include "installer/shell/page_files.h"
#include "installer/shell/windows/webview_window.h"

namespace orvyne::installer::win {
namespace {

using test::FakeRuntime;
using test::MemoryPlatform;
using test::FakeWebView;
using test::ServedResource;

// Builds the same context the wizard runs with, on the page origin and the WebView2 post
// expression. A failure is reported before the result is used.
AppContext wizard_context() {
    auto ctx = build_app_context(ShellBackend{kPageOrigin, webview2_post_expression()});
    EXPECT_TRUE(ctx) << ctx.error();
    return *ctx;
}

// One error dialog the window asked the host to show: the window that owns it, and its text.
struct Dialog {
    HWND owner;
    std::wstring text;
};

// code stays -1 until run_webview_window returns.
struct WindowRun {
    int code = -1;
    std::vector<Dialog> dialogs;
    std::string standard_error;
};

// Runs the whole window, with its message loop, against the fake. The host takes the fake's
// creator, a recorder for dialogs and the DPI functions. The fake plays one step per loop turn, so
// a run ends only when a step ends the window, as close_window does, or when a failure ends it.
// Standard error is captured around the run so tests can compare exact error lines.
WindowRun run_window(FakeRuntime& fake, MemoryPlatform& platform, const DpiFunctions& dpi = system_dpi_functions()) {
    const AppContext ctx = wizard_context();
    WindowRun run;
    WebViewHost host{[&fake]() -> Result<EnvironmentCreator> { return fake.creator(); },
                     [&run](HWND owner, const std::wstring& text) {
                         run.dialogs.push_back({owner, text});
                     },
                     dpi};
    testing::internal::CaptureStderr();
    run.code = run_webview_window(platform, ctx, host);
    run.standard_error = testing::internal::GetCapturedStderr();
    return run;
}

// The window is closed by a posted message rather than directly. It is handled on a later turn of
// the loop, after the current step has returned.
void close_window(FakeWebView& page) { PostMessageW(page.window(), WM_CLOSE, 0, 0); }

std::string origin_path(const char* path) { return std::string(kPageOrigin) + path; }

// nlohmann::json orders object keys alphabetically, so request_text(4, "x") gives
// {"call":"x","id":4}.
std::string request_text(int id, const std::string& call) {
    return nlohmann::json{{"id", id}, {"call", call}}.dump();
}

// A top-level window of this process (other tests may run beside it).
bool own_window_exists() {
    bool found = false;
    EnumWindows(
        [](HWND w, LPARAM found_it) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
            *reinterpret_cast<bool*>(found_it) = true;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

bool contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

std::size_t count_of(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// The window on a Windows with the per-monitor DPI functions, and on one
// without them (before Windows 10 1607).
class WebViewWindowDpi : public testing::TestWithParam<bool> {};

// Each test runs twice: true uses the system's per-monitor DPI functions, and false passes an
// empty DpiFunctions.
INSTANTIATE_TEST_SUITE_P(Windows, WebViewWindowDpi, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "PerMonitorFunctions" : "WithoutPerMonitorFunctions";
                         });

TEST_P(WebViewWindowDpi, OpensA700By520WindowCentredWithTheTitleAndIcon) {
    const DpiFunctions dpi = GetParam() ? system_dpi_functions() : DpiFunctions{};
    struct Seen {
        LONG_PTR style = 0;
        RECT client{}, frame{}, work{};
        std::wstring title;
        HICON small_icon = nullptr;
        UINT dpi = 0;
    } seen;
    FakeRuntime fake;
    // Everything is measured in the first step, while the window is open. The second step closes
    // it.
    fake.steps = {[&seen](FakeWebView& page) {
                      HWND w = page.window();
                      seen.style = GetWindowLongPtrW(w, GWL_STYLE);
                      GetClientRect(w, &seen.client);
                      GetWindowRect(w, &seen.frame);
                      MONITORINFO monitor{};
                      monitor.cbSize = sizeof monitor;
                      GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor);
                      seen.work = monitor.rcWork;
                      wchar_t title[128] = {};
                      GetWindowTextW(w, title, 128);
                      seen.title = title;
                      seen.small_icon = reinterpret_cast<HICON>(SendMessageW(w, WM_GETICON, ICON_SMALL, 0));
                      // With per-monitor functions the window's own DPI is read; without them, the
                      // screen DC's LOGPIXELSX, which is the value the window scales by in that
                      // case.
                      if (GetParam()) {
                          seen.dpi = GetDpiForWindow(w);
                      } else {
                          HDC dc = GetDC(w);
                          seen.dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
                          ReleaseDC(w, dc);
                      }
                  },
                  close_window};
    MemoryPlatform platform;
    const WindowRun run = run_window(fake, platform, dpi);

    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.dialogs.empty());
    EXPECT_EQ(run.standard_error, "");
    ASSERT_NE(seen.dpi, 0u);
    // The 700 by 520 size is in 96-DPI units. At 144 DPI this gives MulDiv(700, 144, 96) = 1050 by
    // 780.
    EXPECT_EQ(seen.client.right - seen.client.left, MulDiv(700, static_cast<int>(seen.dpi), 96));
    EXPECT_EQ(seen.client.bottom - seen.client.top, MulDiv(520, static_cast<int>(seen.dpi), 96));
    EXPECT_EQ(seen.title, L"Orvyne AI Bridge Setup");
    EXPECT_NE(seen.small_icon, nullptr);
    // Title bar, system menu, minimize and maximize boxes; no sizing border.
    for (LONG_PTR bit : {WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_VISIBLE}) {
        EXPECT_EQ(seen.style & bit, bit) << std::hex << bit;
    }
    // No sizing border: the window cannot be resized by dragging its edges.
    EXPECT_EQ(seen.style & WS_THICKFRAME, 0);
    // Centred in the work area, give or take the odd pixel of halving.
    const int left_gap = seen.frame.left - seen.work.left;
    const int right_gap = seen.work.right - seen.frame.right;
    const int top_gap = seen.frame.top - seen.work.top;
    const int bottom_gap = seen.work.bottom - seen.frame.bottom;
    // Gaps are compared only when both sides are non-negative. A window larger than the work area
    // can hang over an edge, and then nothing can be checked.
    if (left_gap >= 0 && right_gap >= 0) {
        EXPECT_LE(std::abs(left_gap - right_gap), 1);
    }
    if (top_gap >= 0 && bottom_gap >= 0) {
        EXPECT_LE(std::abs(top_gap - bottom_gap), 1);
    }
    // The web view fills the client area.
    EXPECT_EQ(fake.record.bounds.right - fake.record.bounds.left, seen.client.right);
    EXPECT_EQ(fake.record.bounds.bottom - fake.record.bounds.top, seen.client.bottom);
}

TEST(WebViewWindow, SetsUpTheWebViewBeforeOpeningThePage) {
    FakeRuntime fake;
    // A single step that only closes the window leaves a record of setup and teardown alone.
    fake.steps = {close_window};
    MemoryPlatform platform;
    const WindowRun run = run_window(fake, platform);
    ASSERT_EQ(run.code, 0);
    const AppContext ctx = wizard_context();
    const auto& r = fake.record;

    // The folder is LOCALAPPDATA from MemoryPlatform plus the application folder name.
    EXPECT_EQ(r.user_data_folder, L"C:\\Users\\tester\\AppData\\Local\\pro.orvyne.installer");
    // Unset strings are null, as the runtime's own options answer; the
    // target version is one the runtime can place.
    EXPECT_EQ(r.option_strings,
              (std::map<std::string, std::string>{{"AdditionalBrowserArguments", "null"},
                                                  {"Language", "null"},
                                                  {"TargetCompatibleBrowserVersion", "\"86.0.622.22\""}}));
    // A creation that succeeds the first time is not repeated.
    EXPECT_EQ(r.environment_attempts, 1);
    EXPECT_NE(r.parent, nullptr);
    // Zoom keys, the browser's context menu and the status bar are off;
    // scripts and web messages stay on.
    for (const auto& [setting, value] : std::vector<std::pair<std::string, BOOL>>{
             {"IsZoomControlEnabled", FALSE},
             {"AreDefaultContextMenusEnabled", FALSE},
             {"IsStatusBarEnabled", FALSE},
             {"AreHostObjectsAllowed", FALSE},
             {"IsScriptEnabled", TRUE},
             {"IsWebMessageEnabled", TRUE},
             // F5, Ctrl+R, Ctrl+P, Ctrl+F, Alt+Left do nothing.
             {"AreBrowserAcceleratorKeysEnabled", FALSE},
         }) {
        auto it = r.settings.find(setting);
        ASSERT_NE(it, r.settings.end()) << setting;
        EXPECT_EQ(it->second, value) << setting;
    }
    // Every request under the page's origin goes to the window.
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].first, widen(std::string(kPageOrigin) + "/*"));
    EXPECT_EQ(r.filters[0].second, static_cast<int>(webview2::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    EXPECT_EQ(r.injected_script, widen(ctx.bridge_script));
    EXPECT_NE(ctx.bridge_script.find("chrome.webview"), std::string::npos);

    // The bridge and every handler exist before the page is opened, and the
    // page is the embedded start page.
    auto at = [&](const std::string& call) {
        for (std::size_t i = 0; i < r.calls.size(); ++i) {
            if (r.calls[i] == call) return i;
        }
        ADD_FAILURE() << call << " was not called";
        return r.calls.size();
    };
    const std::size_t navigate = at("Navigate " + origin_path("/index.html"));
    for (const char* before : {"AddScriptToExecuteOnDocumentCreated", "add_WebResourceRequested",
                               "AddWebResourceRequestedFilter", "add_NavigationStarting", "add_NewWindowRequested",
                               "add_WebMessageReceived"}) {
        EXPECT_LT(at(before), navigate) << before;
    }
    // put_IsVisible 1 must appear somewhere in the calls.
    EXPECT_LT(at("put_IsVisible 1"), r.calls.size());
    // The page's grey is the web view's before anything paints.
    EXPECT_EQ(r.background, "FF1A1A1A");
    EXPECT_LT(at("put_DefaultBackgroundColor FF1A1A1A"), at("put_IsVisible 1"));
    EXPECT_LT(at("put_DefaultBackgroundColor FF1A1A1A"), navigate);
    // The controller is closed last, after the window was closed.
    EXPECT_EQ(r.calls.back(), "Close");
}

TEST(WebViewWindow, DoesWithoutTheInterfacesOfNewerRuntimes) {
    struct Case {
        bool controller2;
        bool settings3;
    };
    // Only combinations with at least one interface missing are run; the test above covers both
    // being present.
    for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(testing::Message() << "controller2 " << c.controller2 << ", settings3 " << c.settings3);
        FakeRuntime fake;
        fake.has_controller2 = c.controller2;
        fake.has_settings3 = c.settings3;
        fake.steps = {close_window};
        MemoryPlatform platform;
        const WindowRun run = run_window(fake, platform);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.dialogs.empty());
        EXPECT_EQ(run.standard_error, "");
        // Without Controller2 the background is never set, so it stays an empty string.
        EXPECT_EQ(fake.record.background, c.controller2 ? "FF1A1A1A" : "");
        // Without Settings3 the accelerator-key setting is never written.
        EXPECT_EQ(fake.record.settings.count("AreBrowserAcceleratorKeysEnabled"), c.settings3 ? 1u : 0u);
        EXPECT_EQ(count_of(fake.record.calls, "Navigate " + origin_path("/index.html")), 1u);
    }
}

TEST(WebViewWindow, ReloadsThePageOnceWhenItsProcessFails) {
    using Kind = webview2::COREWEBVIEW2_PROCESS_FAILED_KIND;
    struct Case {
        const char* name;
        Kind kind;
        std::size_t reloads;
    };
    const Case cases[] = {
        {"page process exited", webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1},
        {"page process unresponsive", webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 1},
        // The runtime brings these back by itself.
        {"GPU process exited", webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, 0},
        {"a frame's process exited", webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, 0},
        {"utility process exited", webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime fake;
        const Kind kind = c.kind;
        // The middle step does nothing, which leaves a loop turn for the reload before the window
        // closes.
        fake.steps = {[kind](FakeWebView& page) { page.process_failed(kind); },
                      // The reload fetches the start page again.
                      [](FakeWebView&) {}, close_window};
        MemoryPlatform platform;
        const WindowRun run = run_window(fake, platform);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.dialogs.empty());
        EXPECT_EQ(run.standard_error, "");
        // Render-process exits and hangs cause exactly one Reload; the other kinds cause none.
        EXPECT_EQ(count_of(fake.record.calls, "Reload"), c.reloads);
    }
}

TEST(WebViewWindow, ServesThePageFilesUnchangedAndNothingElse) {
    std::vector<ServedResource> served;
    FakeRuntime fake;
    fake.steps = {[&served](FakeWebView& page) {
                      // The list includes the root, a query with a fragment, a file that does not
                      // exist and a path that climbs above the root.
                      for (const char* path : {"/index.html", "/wizard.js", "/images/wordmark.png", "/",
                                               "/wizard.js?v=2#top", "/missing.css", "/../index.html"}) {
                          served.push_back(page.request(origin_path(path)));
                      }
                  },
                  close_window};
    MemoryPlatform platform;
    ASSERT_EQ(run_window(fake, platform).code, 0);

    struct Case {
        const char* page_file;  // nullptr: not found
        const wchar_t* media_type;
    };
    // The cases match the requests one for one. "/" serves index.html, the query and fragment are
    // ignored when serving wizard.js, and the last two requests get 404.
    const Case cases[] = {{"/index.html", L"text/html"}, {"/wizard.js", L"text/javascript"},
                          {"/images/wordmark.png", L"image/png"}, {"/index.html", L"text/html"},
                          {"/wizard.js", L"text/javascript"}, {nullptr, nullptr}, {nullptr, nullptr}};
    ASSERT_EQ(served.size(), std::size(cases));
    for (std::size_t i = 0; i < served.size(); ++i) {
        SCOPED_TRACE(served[i].uri);
        // Each request gets a response, the 404s included.
        ASSERT_TRUE(served[i].answered);
        if (cases[i].page_file != nullptr) {
            const PageFile* file = find_page_file(cases[i].page_file);
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(served[i].status, 200);
            // Compared with == so that a mismatch prints the body's size instead of the whole
            // body.
            EXPECT_TRUE(served[i].body == file->bytes) << served[i].body.size() << " bytes";
            EXPECT_EQ(served[i].headers, std::wstring(L"Content-Type: ") + cases[i].media_type);
            // No content-security policy: the page's inline handlers run.
            EXPECT_FALSE(contains(served[i].headers, L"Content-Security-Policy"));
        } else {
            EXPECT_EQ(served[i].status, 404);
            EXPECT_EQ(served[i].body, "");
        }
    }
    // The start page was loaded first, through the same filter.
    EXPECT_EQ(fake.record.calls.front(), "CreateEnvironment");
}

TEST(WebViewWindow, KeepsThePageInTheWindow) {
    std::vector<std::pair<std::string, bool>> navigations;
    std::vector<bool> new_windows;
    FakeRuntime fake;
    fake.steps = {[&](FakeWebView& page) {
                      // Addresses that only resemble the page's origin are refused: a longer host
                      // name, another port, a dropped local file, the public site and about:blank.
                      for (const char* uri : {"http://orvyne.localhost/index.html", "http://orvyne.localhost/",
                                              "https://example.com/", "http://orvyne.localhost.example.com/",
                                              "http://orvyne.localhost:8080/index.html",
                                              "file:///C:/Users/tester/Downloads/dropped.html",
                                              "https://orvyne.app/terms", "about:blank"}) {
                          navigations.emplace_back(uri, page.navigation(uri));
                      }
                      // Both a foreign address and the page's own address are handled without
                      // opening a window.
                      for (const char* uri : {"https://orvyne.app/docs", "http://orvyne.localhost/index.html"}) {
                          new_windows.push_back(page.new_window(uri));
                      }
                  },
                  close_window};
    MemoryPlatform platform;
    ASSERT_EQ(run_window(fake, platform).code, 0);
    const std::vector<std::pair<std::string, bool>> expected{
        {"http://orvyne.localhost/index.html", true},
        {"http://orvyne.localhost/", true},
        {"https://example.com/", false},
        {"http://orvyne.localhost.example.com/", false},
        {"http://orvyne.localhost:8080/index.html", false},
        {"file:///C:/Users/tester/Downloads/dropped.html", false},
        {"https://orvyne.app/terms", false},
        {"about:blank", false},
    };
    EXPECT_EQ(navigations, expected);
    // Handled without a window: window.open gets null.
    EXPECT_EQ(new_windows, (std::vector<bool>{true, true}));
}

TEST(WebViewWindow, CarriesEachPageCallToTheDispatcherAndBack) {
    const std::vector<std::string> calls{
        R"({"cmd":"detect_clients","args":{}})",
        R"({"cmd":"install","args":{"selectedIds":["cursor"]}})",
        R"({"cmd":"install","args":{"selectedIds":[1]}})",
        R"({"cmd":"open_url","args":{"url":"https://orvyne.app/docs"}})",
        R"({"cmd":"open_url","args":{"url":"file:///C:/Windows/notepad.exe"}})",
        R"({"cmd":"Quit","args":{}})",
    };
    FakeRuntime fake;
    fake.steps = {[&calls](FakeWebView& page) {
                      for (std::size_t i = 0; i < calls.size(); ++i) {
                          // The ids run from 1 to 6, in the same order as calls.
                          page.message(origin_path("/index.html"), request_text(static_cast<int>(i + 1), calls[i]));
                      }
                      // Another origin, or no id to answer to: nothing runs.
                      page.message("https://example.com/", request_text(99, calls[3]));
                      page.message(origin_path("/index.html"), R"({"call":"{}"})");
                  },
                  close_window};
    MemoryPlatform platform;
    ASSERT_EQ(run_window(fake, platform).code, 0);

    // The same calls straight through the dispatcher, on a platform of their own.
    MemoryPlatform direct;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Each of the six requests is expected to produce an answer.
        expected.push_back(*handle_bridge_request(direct, request_text(static_cast<int>(i + 1), calls[i])));
    }
    EXPECT_EQ(fake.record.posted, expected);
    // The commands run through the window must cause the same platform calls, in the same order,
    // as calling the dispatcher directly.
    EXPECT_EQ(platform.calls, direct.calls);
    // The commands really ran.
    const auto detect = nlohmann::json::parse(fake.record.posted.at(0));
    EXPECT_EQ(detect.at("ok"), true);
    EXPECT_EQ(detect.at("value").size(), 15u);
    // Answer 4 is the open_url call for the https address: it succeeds with a null value.
    EXPECT_EQ(nlohmann::json::parse(fake.record.posted.at(3)), (nlohmann::json{{"id", 4}, {"ok", true}, {"value", nullptr}}));
    // "Quit" with a capital letter is not found, which shows that command names must match
    // exactly.
    EXPECT_EQ(nlohmann::json::parse(fake.record.posted.at(5)).at("error"), "Command Quit not found");
    EXPECT_NE(std::find(platform.calls.begin(), platform.calls.end(), "open_url https://orvyne.app/docs"),
              platform.calls.end());
}

TEST(WebViewWindowDeathTest, QuitEndsTheProcessWithZeroAndNoAnswer) {
    // The threadsafe style runs the statement in a freshly started copy of the test binary, so the
    // window and its loop live in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeRuntime fake;
            fake.steps = {[](FakeWebView& page) {
                              // The lowercase quit reaches MemoryPlatform::exit_process, which is
                              // expected to end the child with 0. Code 3 would mean the call
                              // returned, and code 4 that the window ended without quitting.
                              page.message(origin_path("/index.html"), request_text(1, R"({"cmd":"quit"})"));
                              // Only reached when quit returned.
                              std::fflush(stdout);
                              ExitProcess(3);
                          }};
            MemoryPlatform platform;
            run_window(fake, platform);
            ExitProcess(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(WebViewWindow, ARuntimeThatFailsEndsWith101AndOneDialog) {
    struct Case {
        const char* name;
        std::function<void(FakeRuntime&)> arrange;
        const char* error;  // what standard error says after the fixed prefix
        bool window_shown;
        // The runtime is there but failed while running: the dialog names
        // what happened and asks for no install.
        bool while_running = false;
        int attempts = 1;  // environment creations
    };
    // Builds steps for two failures in a row: the first failure, an empty turn for the reload,
    // then the second failure.
    auto fails = [](webview2::COREWEBVIEW2_PROCESS_FAILED_KIND first,
                    webview2::COREWEBVIEW2_PROCESS_FAILED_KIND second) {
        return [first, second](FakeRuntime& f) {
            f.steps = {[first](FakeWebView& page) { page.process_failed(first); }, [](FakeWebView&) {},
                       [second](FakeWebView& page) { page.process_failed(second); }};
        };
    };
    // The entry and environment failures apply to the default 1000 attempts, so both tries fail
    // and 2 attempts are counted. A controller failure is not retried, so it counts 1.
    const Case cases[] = {
        {"entry refuses twice", [](FakeRuntime& f) { f.entry_result = E_ACCESSDENIED; },
         "the WebView2 runtime could not start: ", false, false, 2},
        {"environment fails twice",
         [](FakeRuntime& f) { f.environment_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); },
         "the WebView2 environment could not be created: ", false, false, 2},
        {"controller fails", [](FakeRuntime& f) { f.controller_result = E_ABORT; },
         "the WebView2 controller could not be created: ", false},
        {"browser dies",
         [](FakeRuntime& f) {
             f.steps = {[](FakeWebView& page) {
                 page.process_failed(webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
             }};
         },
         "the WebView2 browser process exited", true, true},
        {"page process dies twice",
         fails(webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
               webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED),
         "the WebView2 page process exited again after the page was reloaded", true, true},
        {"page process hangs after it died once",
         fails(webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
               webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE),
         "the WebView2 page process stopped responding again after the page was reloaded", true, true},
        {"browser dies after a reload",
         fails(webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
               webview2::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED),
         "the WebView2 browser process exited", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime fake;
        c.arrange(fake);
        // Had the failure gone unnoticed, this would close with 0.
        fake.steps.push_back(close_window);
        MemoryPlatform platform;
        const WindowRun run = run_window(fake, platform);
        EXPECT_EQ(run.code, 101);
        const std::string prefix = std::string("error while running Orvyne installer: ") + c.error;
        // rfind at position 0 returns 0 only when standard error begins with the prefix.
        EXPECT_EQ(run.standard_error.rfind(prefix, 0), 0u) << run.standard_error;
        // Exactly one newline means the error takes exactly one line.
        EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'), 1);
        ASSERT_EQ(run.dialogs.size(), 1u);
        // A failure while running leaves out the advice to install the runtime; a failure during
        // startup includes it.
        EXPECT_EQ(contains(run.dialogs[0].text, L"needs the Microsoft Edge WebView2 Runtime"), !c.while_running);
        EXPECT_EQ(contains(run.dialogs[0].text, L"Install the WebView2 Runtime"), !c.while_running);
        EXPECT_TRUE(contains(run.dialogs[0].text, L"orvyne-setup --install <ids>"));
        EXPECT_TRUE(contains(run.dialogs[0].text, widen(c.error)));
        EXPECT_NE(run.dialogs[0].owner, nullptr);
        // Holds when the controller was closed, when no parent window was ever recorded, or when
        // the case never showed a window.
        EXPECT_TRUE(fake.record.closed || fake.record.parent == nullptr || !c.window_shown);
        EXPECT_EQ(fake.record.environment_attempts, c.attempts);
    }
}

TEST(WebViewWindow, TriesCreatingTheEnvironmentOnceMore) {
    struct Case {
        const char* name;
        std::function<void(FakeRuntime&)> arrange;
    };
    const Case cases[] = {
        {"entry refuses once", [](FakeRuntime& f) { f.entry_result = E_ACCESSDENIED; }},
        {"environment fails once",
         [](FakeRuntime& f) { f.environment_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime fake;
        c.arrange(fake);
        // Only the first attempt fails, so the retry succeeds and the page opens once.
        fake.failing_attempts = 1;
        fake.steps = {close_window};
        MemoryPlatform platform;
        const WindowRun run = run_window(fake, platform);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.dialogs.empty());
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(fake.record.environment_attempts, 2);
        EXPECT_EQ(count_of(fake.record.calls, "Navigate " + origin_path("/index.html")), 1u);
    }
}

TEST(WebViewWindow, AMissingRuntimeEndsWith101BeforeAnyWindow) {
    const AppContext ctx = wizard_context();
    std::vector<Dialog> dialogs;
    // The host's creator fails before any window exists.
    WebViewHost host{[]() -> Result<EnvironmentCreator> { return fail("the WebView2 runtime is not installed"); },
                     [&dialogs](HWND owner, const std::wstring& text) {
                         dialogs.push_back({owner, text});
                         // No window of ours exists while the person reads it.
                         EXPECT_FALSE(own_window_exists());
                     }};
    MemoryPlatform platform;
    testing::internal::CaptureStderr();
    const int code = run_webview_window(platform, ctx, host);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, "error while running Orvyne installer: the WebView2 runtime is not installed\n");
    ASSERT_EQ(dialogs.size(), 1u);
    // No window exists yet, so the dialog has no owner.
    EXPECT_EQ(dialogs[0].owner, nullptr);
    EXPECT_TRUE(contains(dialogs[0].text, L"the WebView2 runtime is not installed"));
    EXPECT_TRUE(contains(dialogs[0].text, L"orvyne-setup --install <ids>"));
    // Nothing is written or run on the platform before the failure.
    EXPECT_TRUE(platform.calls.empty());
}

TEST(WebViewWindow, UserDataFolderLiesUnderLocalAppData) {
    struct Case {
        EnvValue local;
        std::wstring expected;  // empty: the known folder is used
    };
    // Only LOCALAPPDATA answers, and every other call fails with "-". The folder can therefore
    // come only from that variable or from the system's known folder.
    class EnvPlatform final : public Platform {
    public:
        EnvValue local;
        std::optional<std::string> home_directory() override { return std::nullopt; }
        // Any name other than LOCALAPPDATA gets the default EnvValue.
        EnvValue env(std::string_view name) override { return name == "LOCALAPPDATA" ? local : EnvValue{}; }
        Result<PathInfo> metadata(const std::string&) override { return fail("-"); }
        Result<std::vector<std::string>> list_dir(const std::string&) override { return fail("-"); }
        Result<void> create_dirs(const std::string&) override { return fail("-"); }
        using Platform::read_file;
        Result<std::string> read_file(const std::string&, std::size_t) override { return fail("-"); }
        Result<void> write_file(const std::string&, std::string_view) override { return fail("-"); }
        char separator() const override { return '\\'; }
        OsKind os_kind() const override { return OsKind::windows; }
        Result<void> write_executable(const std::string&, std::string_view) override { return fail("-"); }
        void stop_service(const std::string&) override {}
        void sleep_ms(int) override {}
        Result<void> register_native_host(const NativeHostLocation&, const std::string&, const std::string&,
                                          std::string_view) override {
            return fail("-");
        }
        Result<bool> unregister_native_host(const NativeHostLocation&, const std::string&) override {
            return fail("-");
        }
        Result<std::optional<std::string>> native_host_registration(const NativeHostLocation&,
                                                                    const std::string&) override {
            return fail("-");
        }
        Result<std::optional<ProcessInfo>> listening_process(unsigned short) override { return fail("-"); }
        Result<bool> remove_path(const std::string&) override { return fail("-"); }
        Result<void> open_url(const std::string&) override { return fail("-"); }
        [[noreturn]] void exit_process(int code) override { ExitProcess(static_cast<UINT>(code)); }
    };
    for (const Case& c : {
             Case{{EnvState::set, "C:\\Users\\t\\AppData\\Local"}, L"C:\\Users\\t\\AppData\\Local\\pro.orvyne.installer"},
             Case{{EnvState::set, "D:\\Local\\"}, L"D:\\Local\\pro.orvyne.installer"},
             Case{{EnvState::set, "C:\\Users\\Zoë\\Local"}, L"C:\\Users\\Zo\u00EB\\Local\\pro.orvyne.installer"},
             Case{{EnvState::unset, ""}, L""},
             Case{{EnvState::set, ""}, L""},
         }) {
        EnvPlatform p;
        p.local = c.local;
        const std::wstring folder = user_data_folder(p, "pro.orvyne.installer");
        if (!c.expected.empty()) {
            EXPECT_EQ(folder, c.expected);
        } else {
            // Never beside the executable: the system's local folder instead.
            EXPECT_FALSE(folder.empty());
            // Requiring ":\" makes the result an absolute path that starts with a drive.
            EXPECT_NE(folder.find(L":\\"), std::wstring::npos) << narrow(folder);
            // The 21 characters are the backslash plus the 20 of pro.orvyne.installer.
            EXPECT_EQ(folder.substr(folder.size() - 21), L"\\pro.orvyne.installer");
        }
    }
}

}  // namespace
}  // namespace orvyne::installer::win
