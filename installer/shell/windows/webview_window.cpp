#include "installer/shell/windows/webview_window.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <string_view>

#include "installer/shell/bridge_call.h"
#include "installer/shell/page_files.h"
#include "installer/shell/windows/com.h"

namespace orvyne::installer::win {
namespace {

using namespace webview2;

constexpr int failure_exit = 101;
constexpr wchar_t window_class[] = L"OrvyneSetupWindow";
// Not resizable, yet with the maximize box: no thick frame.
constexpr DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD window_ex_style = 0;
// The executable's icon group.
constexpr WORD icon_group_id = 1;
// The page's own background, so no white frame shows before it paints.
constexpr COLORREF page_background = RGB(0x1a, 0x1a, 0x1a);
// The first runtime that has every interface the window uses.
constexpr wchar_t target_browser_version[] = L"86.0.616.0";

// What the environment is created with: the defaults, spelled out, since
// the runtime's entry takes no null options.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy(target_browser_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    static HRESULT copy(std::wstring_view text, LPWSTR* out) {
        if (out == nullptr) return E_POINTER;
        *out = co_task_copy(text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
};

// A 32-bit icon from RGBA pixels, rows top down.
HICON icon_from_rgba(std::span<const unsigned char> rgba, int size) {
    if (rgba.size() != static_cast<std::size_t>(size) * size * 4) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (color == nullptr) return nullptr;
    auto* out = static_cast<unsigned char*>(bits);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i + 0] = rgba[i + 2];
        out[i + 1] = rgba[i + 1];
        out[i + 2] = rgba[i + 0];
        out[i + 3] = rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

bool is_page_uri(std::wstring_view uri, std::string_view origin) {
    return page_path_of(narrow(uri), origin).has_value();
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
        wc.lpszClassName = window_class;
        if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return fail("the window class could not be registered: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
        }
        const std::wstring title = widen(ctx_.window.title);
        hwnd_ = CreateWindowExW(window_ex_style, window_class, title.c_str(), window_style, CW_USEDEFAULT,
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

    void start(const EnvironmentCreator& create_environment) {
        const std::wstring folder = user_data_folder(platform_, ctx_.identifier);
        auto options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
        auto self = shared_from_this();
        auto handler = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>::make([self](HRESULT hr, ICoreWebView2Environment* env) {
            return self->guarded([&] { self->on_environment(hr, env); });
        });
        HRESULT hr = E_FAIL;
        try {
            hr = create_environment(folder.empty() ? nullptr : folder.c_str(), options.get(), handler.get());
        } catch (const std::exception& e) {
            return fail_now(std::string("the WebView2 runtime could not start: ") + e.what());
        }
        if (FAILED(hr)) fail_now("the WebView2 runtime could not start: " + hresult_text(hr));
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
        small_icon_ = icon_from_rgba(ctx_.window_icon, window_icon_size);
        if (small_icon_ != nullptr) SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
        // Shared and owned by the system: never destroyed here.
        auto big = static_cast<HICON>(
            LoadImageW(instance, MAKEINTRESOURCEW(icon_group_id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
        if (big != nullptr) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    }

    // 700 x 520 logical pixels of client area at the window's own scale,
    // centred in the work area of its monitor.
    void place() {
        UINT dpi = GetDpiForWindow(hwnd_);
        if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
        RECT frame{0, 0, MulDiv(ctx_.window.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
                   MulDiv(ctx_.window.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
        AdjustWindowRectExForDpi(&frame, window_style, FALSE, window_ex_style, dpi);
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

    void fit_web_view() {
        if (!controller_ || hwnd_ == nullptr) return;
        RECT client{};
        GetClientRect(hwnd_, &client);
        controller_->put_Bounds(client);
    }

    // --- failure ------------------------------------------------------------

    // Ends the window with 101 after saying why, on standard error and in
    // one dialog.
    void fail_now(const std::string& error) {
        if (failed_) return;
        failed_ = true;
        exit_code_ = failure_exit;
        close_webview();
        report_failure(error);
        if (host_.show_failure) host_.show_failure(hwnd_, failure_dialog_text(error));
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

    void on_environment(HRESULT hr, ICoreWebView2Environment* environment) {
        if (failed_ || hwnd_ == nullptr) return;
        if (FAILED(hr) || environment == nullptr) {
            return fail_now("the WebView2 environment could not be created: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
        }
        environment_ = ComRef<ICoreWebView2Environment>::share(environment);
        auto self = shared_from_this();
        auto handler = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                ICoreWebView2Controller*>::make([self](HRESULT result, ICoreWebView2Controller* c) {
            return self->guarded([&] { self->on_controller(result, c); });
        });
        hr = environment_->CreateCoreWebView2Controller(hwnd_, handler.get());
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

    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) return;
        // Without these the window is an empty frame the person cannot finish.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            fail_now("the web view's browser process ended");
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
            fail_now("the web view's page process ended");
        }
    }

    Platform& platform_;
    const AppContext& ctx_;
    WebViewHost& host_;
    const std::wstring start_uri_;
    const std::wstring filter_;
    HWND hwnd_ = nullptr;
    HICON small_icon_ = nullptr;
    HBRUSH background_ = CreateSolidBrush(page_background);
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> webview_;
    int exit_code_ = 0;
    bool failed_ = false;
};

void show_message_box(HWND owner, const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), L"Orvyne AI Bridge Setup", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

WebViewHost system_webview_host() {
    return WebViewHost{&find_installed_runtime, &show_message_box};
}

std::wstring failure_dialog_text(const std::string& error) {
    return L"Orvyne AI Bridge Setup needs the Microsoft Edge WebView2 Runtime to show its window, and it could "
           L"not be used:\n\n" +
           widen(error) +
           L"\n\nInstall the WebView2 Runtime from Microsoft and start the setup again, or set up without a window "
           L"from a command prompt:\n\n    orvyne-setup --install <ids>\n\nwhere <ids> lists the AI apps to "
           L"configure, separated by commas, for example: orvyne-setup --install cursor,cline";
}

std::wstring user_data_folder(Platform& platform, const std::string& identifier) {
    std::wstring base;
    const EnvValue local = platform.env("LOCALAPPDATA");
    if (local.state == EnvState::set && !local.value.empty()) {
        base = widen(local.value);
    } else {
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
            base = path;
        }
        CoTaskMemFree(path);
    }
    if (base.empty()) return {};
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    return base + widen(identifier);
}

int run_webview_window(Platform& platform, const AppContext& ctx, WebViewHost& host) {
    auto runtime = host.find_runtime ? host.find_runtime() : Result<EnvironmentCreator>(fail("no WebView2 runtime"));
    if (!runtime) {
        report_failure(runtime.error());
        if (host.show_failure) host.show_failure(nullptr, failure_dialog_text(runtime.error()));
        return failure_exit;
    }
    // The web view lives in a single-threaded apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) {
        const std::string error = "the window's thread cannot host the web view: " + hresult_text(com);
        report_failure(error);
        if (host.show_failure) host.show_failure(nullptr, failure_dialog_text(error));
        return failure_exit;
    }
    int code = failure_exit;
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
