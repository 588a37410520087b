#include "installer/shell/windows/webview_window.h"

#include <shlwapi.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include "installer/shell/bridge_call.h"
#include "installer/shell/page_files.h"
#include "installer/shell/windows/com.h"
#include "installer/shell/windows/environment_options.h"
#include "installer/shell/windows/rgba_icon.h"

namespace orvyne::installer::win {
namespace {

using namespace webview2;

constexpr int kFailureExit = 101;
constexpr wchar_t kWindowClass[] = L"OrvyneSetupWindow";
// Not resizable, yet with the maximize box: no thick frame.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD kWindowExStyle = 0;
// The executable's icon group.
constexpr WORD kIconGroupId = 1;
// The page's own background, so no white frame shows before it paints:
// behind the web view and as the web view's default.
constexpr BYTE kPageGrey = 0x1a;
constexpr COLORREF kPageBackground = RGB(kPageGrey, kPageGrey, kPageGrey);
constexpr COREWEBVIEW2_COLOR kWebViewBackground{0xff, kPageGrey, kPageGrey, kPageGrey};

bool is_page_uri(std::wstring_view uri, std::string_view origin) {
    return page_path_of(narrow(uri), origin).has_value();
}

// What a process failure of the web view means for the person.
const char* process_failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        return "the WebView2 browser process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        return "the WebView2 page process exited";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        return "the WebView2 page process stopped responding";
    default:
        return nullptr;
    }
}

void report_failure(const std::string& error) {
    std::fprintf(stderr, "error while running Orvyne installer: %s\n", error.c_str());
    std::fflush(stderr);
}

// The window and its web view. Handlers registered with the web view share
// ownership of it, so a late call finds it whole; closing the web view makes
// the runtime drop them.
class WizardWindow : public std::enable_shared_from_this<WizardWindow> {
public:
    WizardWindow(Platform& platform, const AppContext& ctx, WebViewHost& host)
        : platform_(platform), ctx_(ctx), host_(host), start_uri_(widen(ctx.start_uri)),
          filter_(widen(ctx.origin + "/*")) {}

    int exit_code() const { return exit_code_; }

    Result<void> create() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &WizardWindow::window_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // Painted by the window itself: the class outlives any one brush.
        wc.hbrBackground = nullptr;
        wc.lpszClassName = kWindowClass;
        if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return fail("the window class could not be registered: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
        }
        const std::wstring title = widen(ctx_.window.title);
        hwnd_ = CreateWindowExW(kWindowExStyle, kWindowClass, title.c_str(), kWindowStyle, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
        if (hwnd_ == nullptr) {
            return fail("the window could not be created: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
        }
        set_icons(instance);
        place();
        ShowWindow(hwnd_, SW_SHOWNORMAL);
        UpdateWindow(hwnd_);
        return success();
    }

    void start(const EnvironmentCreator& creator) {
        const std::wstring folder = user_data_folder(platform_, ctx_.identifier);
        auto options = make_environment_options();
        auto self = shared_from_this();
        create_environment(creator, folder, options.get(),
                           [self](ICoreWebView2Environment* env, const std::string& error) {
                               self->guarded([&] { self->on_environment(env, error); });
                           });
    }

    // Ends the web view; the runtime releases the handlers it holds.
    void close_webview() {
        if (controller_) controller_->Close();
        webview_.reset();
        controller_.reset();
        environment_.reset();
    }

    void destroy_icons() {
        if (small_icon_ != nullptr) DestroyIcon(small_icon_);
        small_icon_ = nullptr;
        if (background_ != nullptr) DeleteObject(background_);
        background_ = nullptr;
    }

private:
    // --- the window ---------------------------------------------------------

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WizardWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr) {
            switch (msg) {
                case WM_SIZE:
                    self->fit_web_view();
                    return 0;
                case WM_MOVE:
                    if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
                    break;
                case WM_ERASEBKGND: {
                    RECT client{};
                    GetClientRect(hwnd, &client);
                    FillRect(reinterpret_cast<HDC>(wp), &client, self->background_);
                    return 1;
                }
                case WM_SETFOCUS:
                    if (self->controller_) self->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                    return 0;
                case WM_DPICHANGED: {
                    // The system proposes the same logical size at the new scale.
                    const auto* r = reinterpret_cast<const RECT*>(lp);
                    SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
                    return 0;
                }
                case WM_DESTROY:
                    self->close_webview();
                    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                    self->hwnd_ = nullptr;
                    PostQuitMessage(0);
                    return 0;
                default:
                    break;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    void set_icons(HINSTANCE instance) {
        small_icon_ = icon_from_rgba(ctx_.window_icon, kWindowIconSize);
        if (small_icon_ != nullptr) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
        // Shared and owned by the system: never destroyed here.
        auto big = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(kIconGroupId), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
        if (big != nullptr) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    }

    // 700 x 520 logical pixels of client area at the window's own scale,
    // centred in the work area of its monitor.
    void place() {
        const UINT dpi = window_dpi();
        RECT frame{0, 0, MulDiv(ctx_.window.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                   MulDiv(ctx_.window.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
        if (host_.dpi.adjust_window_rect_for_dpi != nullptr) {
            host_.dpi.adjust_window_rect_for_dpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dpi);
        } else {
            // The frame at the system's DPI, which is the window's own on a
            // Windows without per-monitor frames.
            AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
        }
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& work = monitor.rcWork;
        int x = work.left + ((work.right - work.left) - width) / 2;
        int y = work.top + ((work.bottom - work.top) - height) / 2;
        // A screen smaller than the window keeps the title bar reachable.
        if (x < work.left) x = work.left;
        if (y < work.top) y = work.top;
        SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The window's DPI; the screen's where Windows cannot tell per window.
    UINT window_dpi() const {
        if (host_.dpi.dpi_for_window != nullptr) {
            if (const UINT dpi = host_.dpi.dpi_for_window(hwnd_); dpi != 0) return dpi;
        }
        int dpi = 0;
        if (HDC dc = GetDC(hwnd_)) {
            dpi = GetDeviceCaps(dc, LOGPIXELSX);
            ReleaseDC(hwnd_, dc);
        }
        return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
    }

    void fit_web_view() {
        if (!controller_ || hwnd_ == nullptr) return;
        RECT client{};
        GetClientRect(hwnd_, &client);
        controller_->put_Bounds(client);
    }

    // --- failure ------------------------------------------------------------

    // Ends the window with 101 after saying why, on standard error and in
    // one dialog. `running` tells a web view that failed while it ran from
    // a runtime that could not be used at all.
    void fail_now(const std::string& error, bool running = false) {
        if (failed_) return;
        failed_ = true;
        exit_code_ = kFailureExit;
        close_webview();
        report_failure(error);
        if (host_.show_failure) {
            host_.show_failure(hwnd_, running ? stopped_dialog_text(error) : failure_dialog_text(error));
        }
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }

    // Nothing thrown crosses back into the runtime.
    template <class Body>
    HRESULT guarded(Body body) {
        try {
            body();
        } catch (const std::exception& e) {
            fail_now(std::string("the web view failed: ") + e.what());
        } catch (...) {
            fail_now("the web view failed");
        }
        return S_OK;
    }

    // --- start-up -------------------------------------------------------------

    void on_environment(ICoreWebView2Environment* environment, const std::string& error) {
        if (failed_ || hwnd_ == nullptr) return;
        if (environment == nullptr) return fail_now(error);
        environment_ = ComRef<ICoreWebView2Environment>::share(environment);
        auto self = shared_from_this();
        auto handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                ICoreWebView2Controller*>::make([self](HRESULT result, ICoreWebView2Controller* c) {
            return self->guarded([&] { self->on_controller(result, c); });
        });
        const HRESULT hr = environment_->CreateCoreWebView2Controller(hwnd_, handler.get());
        if (FAILED(hr)) fail_now("the WebView2 controller could not be created: " + hresult_text(hr));
    }

    void on_controller(HRESULT hr, ICoreWebView2Controller* controller) {
        if (failed_ || hwnd_ == nullptr) {
            // The window went first: this web view has nowhere to show.
            if (controller != nullptr) controller->Close();
            return;
        }
        if (FAILED(hr) || controller == nullptr) {
            return fail_now("the WebView2 controller could not be created: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
        }
        controller_ = ComRef<ICoreWebView2Controller>::share(controller);
        // First, before anything can paint: the default is white.
        ComRef<ICoreWebView2Controller2> controller2;
        if (SUCCEEDED(controller_->QueryInterface(ICoreWebView2Controller2::kIid,
                                                  reinterpret_cast<void**>(controller2.put()))) &&
            controller2) {
            controller2->put_DefaultBackgroundColor(kWebViewBackground);
        }
        hr = controller_->get_CoreWebView2(webview_.put());
        if (FAILED(hr) || !webview_) return fail_now("the WebView2 view is missing: " + hresult_text(hr));
        hr = configure();
        if (FAILED(hr)) return fail_now("the WebView2 view could not be set up: " + hresult_text(hr));
        fit_web_view();
        controller_->put_IsVisible(TRUE);
        if (GetFocus() == hwnd_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

    HRESULT configure() {
        ComRef<ICoreWebView2Settings> settings;
        HRESULT hr = webview_->get_Settings(settings.put());
        if (FAILED(hr)) return hr;
        for (HRESULT step : {
                 settings->put_IsScriptEnabled(TRUE),
                 settings->put_IsWebMessageEnabled(TRUE),
                 settings->put_AreHostObjectsAllowed(FALSE),
                 // The page is the whole interface: no browser around it.
                 settings->put_IsZoomControlEnabled(FALSE),
                 settings->put_AreDefaultContextMenusEnabled(FALSE),
                 settings->put_IsStatusBarEnabled(FALSE),
#ifdef NDEBUG
                 settings->put_AreDevToolsEnabled(FALSE),
#endif
             }) {
            if (FAILED(step)) return step;
        }
        // F5, Ctrl+R, Ctrl+P, Ctrl+F, Alt+Left and the like: a reload in
        // the middle of an install would lose the wizard's state.
        ComRef<ICoreWebView2Settings3> settings3;
        if (SUCCEEDED(
                settings->QueryInterface(ICoreWebView2Settings3::kIid, reinterpret_cast<void**>(settings3.put()))) &&
            settings3) {
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }

        for (HRESULT step : {
                 listen(&ICoreWebView2::add_NavigationStarting, &WizardWindow::on_navigation_starting),
                 listen(&ICoreWebView2::add_NewWindowRequested, &WizardWindow::on_new_window),
                 webview_->AddWebResourceRequestedFilter(filter_.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                 listen(&ICoreWebView2::add_WebResourceRequested, &WizardWindow::serve),
                 listen(&ICoreWebView2::add_WebMessageReceived, &WizardWindow::on_web_message),
                 listen(&ICoreWebView2::add_ProcessFailed, &WizardWindow::on_process_failed),
             }) {
            if (FAILED(step)) return step;
        }
        auto self = shared_from_this();
        // The page's script API must exist before its own script runs, so the
        // page is opened only once the runtime has taken the bridge.
        const std::wstring script = widen(ctx_.bridge_script);
        return webview_->AddScriptToExecuteOnDocumentCreated(
            script.c_str(),
            Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
                [self](HRESULT result, LPCWSTR) {
                    return self->guarded([&] { self->on_bridge_added(result); });
                })
                .get());
    }

    // Registers `on` for one of the web view's events; the handler shares
    // ownership of the window.
    template <class Handler, class Args>
    HRESULT listen(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
                   void (WizardWindow::*on)(Args*)) {
        auto self = shared_from_this();
        auto handler = Callback<Handler, ICoreWebView2*, Args*>::make([self, on](ICoreWebView2*, Args* args) {
            return self->guarded([&] { ((*self).*on)(args); });
        });
        EventRegistrationToken token{};
        return (webview_.get()->*add)(handler.get(), &token);
    }

    void on_bridge_added(HRESULT hr) {
        if (failed_ || !webview_) return;
        if (FAILED(hr)) return fail_now("the page's script bridge could not be added: " + hresult_text(hr));
        hr = webview_->Navigate(start_uri_.c_str());
        if (FAILED(hr)) fail_now("the wizard page could not be opened: " + hresult_text(hr));
    }

    // --- the page -------------------------------------------------------------

    // The page leaves the window only through open_url; a file dropped on
    // the window is a navigation to it and stops here too.
    void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
        CoTaskString uri;
        if (FAILED(args->get_Uri(uri.put())) || !is_page_uri(uri.view(), ctx_.origin)) args->put_Cancel(TRUE);
    }

    // Handled with no new window given: the page's window.open gets null.
    void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) { args->put_Handled(TRUE); }

    void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        if (!environment_) return;
        ComRef<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.put())) || !request) return;
        CoTaskString uri;
        if (FAILED(request->get_Uri(uri.put()))) return;
        const std::string text = narrow(uri.view());
        const auto path = page_path_of(text, ctx_.origin);
        const PageFile* file = path ? find_page_file(*path == "/" ? std::string_view("/index.html") : *path) : nullptr;
        ComRef<ICoreWebView2WebResourceResponse> response;
        ComRef<IStream> content;
        if (file != nullptr) {
            content = ComRef<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                                               static_cast<UINT>(file->bytes.size())));
        }
        if (content) {
            const std::wstring headers = L"Content-Type: " + widen(media_type_for(file->path));
            environment_->CreateWebResourceResponse(content.get(), 200, L"OK", headers.c_str(), response.put());
        } else {
            environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain",
                                                    response.put());
        }
        if (response) args->put_Response(response.get());
    }

    void on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
        CoTaskString source;
        if (FAILED(args->get_Source(source.put())) || !is_page_uri(source.view(), ctx_.origin)) return;
        CoTaskString json;
        if (FAILED(args->get_WebMessageAsJson(json.put()))) return;
        // Runs the command to completion here, on the window's thread.
        const auto answer = handle_bridge_request(platform_, narrow(json.view()));
        if (answer && webview_) webview_->PostWebMessageAsJson(widen(*answer).c_str());
    }

    // A page process that exited or hangs gets one reload; the runtime
    // starts a new one for it. A second failure, or a browser process that
    // exited (which takes the whole web view with it), ends the window:
    // it would be an empty frame the person cannot finish. Other processes
    // (GPU, utilities, frames the page does not have) the runtime restarts
    // by itself.
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) return;
        const char* what = process_failure_text(kind);
        if (what == nullptr || failed_) return;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) return fail_now(what, true);
        if (page_reloaded_ || !webview_) {
            return fail_now(std::string(what) + " again after the page was reloaded", true);
        }
        page_reloaded_ = true;
        const HRESULT hr = webview_->Reload();
        if (FAILED(hr)) fail_now(std::string(what) + ", and the page could not be reloaded: " + hresult_text(hr), true);
    }

    Platform& platform_;
    const AppContext& ctx_;
    WebViewHost& host_;
    const std::wstring start_uri_;
    const std::wstring filter_;
    HWND hwnd_ = nullptr;
    HICON small_icon_ = nullptr;
    HBRUSH background_ = CreateSolidBrush(kPageBackground);
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> webview_;
    int exit_code_ = 0;
    bool failed_ = false;
    bool page_reloaded_ = false;
};

}  // namespace

int run_webview_window(Platform& platform, const AppContext& ctx, WebViewHost& host) {
    auto runtime = host.find_runtime ? host.find_runtime() : Result<EnvironmentCreator>(fail("no WebView2 runtime"));
    if (!runtime) {
        report_failure(runtime.error());
        if (host.show_failure) host.show_failure(nullptr, failure_dialog_text(runtime.error()));
        return kFailureExit;
    }
    // The web view lives in a single-threaded apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) {
        const std::string error = "the window's thread cannot host the web view: " + hresult_text(com);
        report_failure(error);
        if (host.show_failure) host.show_failure(nullptr, failure_dialog_text(error));
        return kFailureExit;
    }
    int code = kFailureExit;
    {
        auto window = std::make_shared<WizardWindow>(platform, ctx, host);
        if (auto created = window->create(); !created) {
            report_failure(created.error());
            if (host.show_failure) host.show_failure(nullptr, failure_dialog_text(created.error()));
        } else {
            window->start(*runtime);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            code = window->exit_code();
        }
        window->close_webview();
        window->destroy_icons();
    }
    CoUninitialize();
    return code;
}

}  // namespace orvyne::installer::win
