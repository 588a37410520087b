/*
 * A fake WebView2 runtime for the installer window's unit tests: FakeRuntime::creator hands out an
 * environment-creation function, and the environment, controller, core webview and event-argument
 * objects behind it record each call the window makes into the shared WebViewRecord. Work the real
 * runtime would finish later is queued with later() and run one item per turn of the thread's
 * message loop through zero-delay thread timers. The core keeps the window's event handlers and
 * also exposes page-side methods that tests call to raise navigation, resource, new-window,
 * message and process-failure events through those handlers. Navigate asks the navigation handler,
 * fetches the document, then plays the runtime's scripted steps one per loop turn. Closing the
 * controller marks the record closed and drops the handlers, so queued work stops; the FakeRuntime
 * destructor empties the queue.
 */
#include "fake_webview.h"

#include <cstdio>
#include <deque>
#include <initializer_list>
#include <memory>
#include <utility>

namespace orvyne::test {
namespace {

using namespace webview2;
using installer::win::ComObject;
using installer::win::ComRef;
using installer::win::CoTaskString;
using installer::win::co_task_copy;
using installer::win::narrow;
using installer::win::widen;

// Defines an override that only returns E_NOTIMPL, so each fake implements the whole interface
// while any member the window is not expected to use reports failure instead of doing something.
#define FAKE_NOT_USED(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Work the runtime would do later: run from the message loop of the thread,
// like the runtime's own callbacks.
std::deque<std::function<void()>>& pending() {
    // One queue per process, shared by every fake object on the thread; while it is non-empty
    // exactly one thread timer is armed for it.
    static std::deque<std::function<void()>> queue;
    return queue;
}

// Timer callback: removes the front item and runs it. For example, three later() calls in a row
// arm one timer; each firing runs one item and re-arms for the next, so the third runs on the
// third loop turn.
void CALLBACK run_pending(HWND, UINT, UINT_PTR timer, DWORD) {
    // Thread timers repeat until killed, and each SetTimer with a null window makes a new id, so
    // the firing timer is stopped here by the id passed in.
    KillTimer(nullptr, timer);
    // The queue can have been cleared by ~FakeRuntime while a timer was still armed.
    if (pending().empty()) return;
    auto work = std::move(pending().front());
    pending().pop_front();
    // Re-armed before the work runs, so the items left keep their timer; if the work then calls
    // later(), the size check there sees a non-empty queue and arms no second timer.
    if (!pending().empty()) SetTimer(nullptr, 0, 0, &run_pending);
    // The item is already off the queue, so the work may queue more work or clear the queue
    // without touching itself.
    work();
}

void later(std::function<void()> work) {
    pending().push_back(std::move(work));
    // A timer is armed only on the change from empty to one item; otherwise the armed timer will
    // reach this item in turn.
    if (pending().size() == 1) SetTimer(nullptr, 0, 0, &run_pending);
}

// Hands out a CoTaskMem copy of the text, which the caller owns and frees, the way WebView2
// returns strings.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_task_copy(text);
    return S_OK;
}

// Collects a whole stream into bytes: rewinds first, since a writer may leave the position at the
// end, then reads 4096-byte chunks until Read fails or gives nothing. A null stream gives an empty
// string.
std::string read_stream(IStream* stream) {
    std::string bytes;
    if (stream == nullptr) return bytes;
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char chunk[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) bytes.append(chunk, got);
    return bytes;
}

// The settings of a runtime with or without ICoreWebView2Settings3.
class FakeSettings final : public ComObject<ICoreWebView2Settings3> {
public:
    // Settings live in the shared record, not in this object, so values put through one
    // FakeSettings are seen by the next one get_Settings makes.
    FakeSettings(WebViewRecord& record, bool has_settings3) : record_(record), has_settings3_(has_settings3) {}
    // Settings3 is offered only when the runtime was set up with it; otherwise that query fails
    // with E_NOINTERFACE and a null pointer, as on a runtime without ICoreWebView2Settings3.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, ICoreWebView2Settings::kIid) ||
            (has_settings3_ && IsEqualIID(riid, ICoreWebView2Settings3::kIid))) {
            *out = static_cast<ICoreWebView2Settings3*>(this);
            // The pointer handed out is a new reference the caller must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
// Each getter returns the value last put, or TRUE for a setting never put; each putter stores the
// value and logs it, so put_IsScriptEnabled(FALSE) stores 0 and appends "put_IsScriptEnabled 0" to
// the calls.
#define FAKE_SETTING(name)                                                           \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {                     \
        auto it = record_.settings.find(#name);                                      \
        *value = it == record_.settings.end() ? TRUE : it->second;                   \
        return S_OK;                                                                 \
    }                                                                                \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {                      \
        record_.settings[#name] = value;                                             \
        record_.calls.push_back(std::string("put_" #name " ") + (value ? "1" : "0")); \
        return S_OK;                                                                 \
    }
    FAKE_SETTING(IsScriptEnabled)
    FAKE_SETTING(IsWebMessageEnabled)
    FAKE_SETTING(AreDefaultScriptDialogsEnabled)
    FAKE_SETTING(IsStatusBarEnabled)
    FAKE_SETTING(AreDevToolsEnabled)
    FAKE_SETTING(AreDefaultContextMenusEnabled)
    FAKE_SETTING(AreHostObjectsAllowed)
    FAKE_SETTING(IsZoomControlEnabled)
    FAKE_SETTING(IsBuiltInErrorPageEnabled)
    FAKE_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef FAKE_SETTING
    FAKE_NOT_USED(get_UserAgent, LPWSTR*)
    FAKE_NOT_USED(put_UserAgent, LPCWSTR)

private:
    // The record must outlive this object.
    WebViewRecord& record_;
    bool has_settings3_;
};

// Carries only the request URI; the method is always reported as GET.
class FakeRequest final : public ComObject<ICoreWebView2WebResourceRequest> {
public:
    explicit FakeRequest(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    FAKE_NOT_USED(put_Uri, LPCWSTR)
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return copy_out(L"GET", method); }
    FAKE_NOT_USED(put_Method, LPCWSTR)
    FAKE_NOT_USED(get_Content, IStream**)
    FAKE_NOT_USED(put_Content, IStream*)
    FAKE_NOT_USED(get_Headers, ICoreWebView2HttpRequestHeaders**)

private:
    std::wstring uri_;
};

// Built by FakeEnvironment::CreateWebResourceResponse; the raw headers string is kept for
// FakeCore::request to copy, since get_Headers is not implemented.
class FakeResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
public:
    FakeResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(ComRef<IStream>::share(content)), status_(status), reason_(std::move(reason)),
          headers_(std::move(headers)) {}
    // Adds a reference for the caller; a response made without content gives null with S_OK.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        *content = content_.get();
        if (*content != nullptr) (*content)->AddRef();
        return S_OK;
    }
    FAKE_NOT_USED(put_Content, IStream*)
    FAKE_NOT_USED(get_Headers, ICoreWebView2HttpResponseHeaders**)
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        *status = status_;
        return S_OK;
    }
    FAKE_NOT_USED(put_StatusCode, int)
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return copy_out(reason_, reason); }
    FAKE_NOT_USED(put_ReasonPhrase, LPCWSTR)

    const std::wstring& headers() const { return headers_; }

private:
    ComRef<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

// Made for one request and passed to the resource handler; whatever response the handler puts is
// kept here so FakeCore::request can read it after Invoke returns.
class FakeResourceArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit FakeResourceArgs(const std::wstring& uri)
        : request_(ComRef<ICoreWebView2WebResourceRequest>::adopt(new FakeRequest(uri))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        *request = request_.get();
        (*request)->AddRef();
        return S_OK;
    }
    FAKE_NOT_USED(get_Response, ICoreWebView2WebResourceResponse**)
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // A shared reference keeps the response alive after the handler releases its own; a later
        // put replaces the earlier one.
        response_ = ComRef<ICoreWebView2WebResourceResponse>::share(response);
        return S_OK;
    }
    FAKE_NOT_USED(GetDeferral, ICoreWebView2Deferral**)
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }

    // Null when the handler put no response.
    ICoreWebView2WebResourceResponse* response() const { return response_.get(); }

private:
    ComRef<ICoreWebView2WebResourceRequest> request_;
    ComRef<ICoreWebView2WebResourceResponse> response_;
};

// The handler cancels by putting Cancel; FakeCore::navigation reads canceled() afterwards. Every
// navigation reports id 1, user-initiated and not redirected.
class FakeNavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit FakeNavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    FAKE_NOT_USED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }

    bool canceled() const { return cancel_ != FALSE; }

private:
    std::wstring uri_;
    BOOL cancel_ = FALSE;
};

// handled_without_window() is true only when the handler set Handled to TRUE and its last
// put_NewWindow, if any, passed null.
class FakeNewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit FakeNewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        // Putting null clears an earlier non-null window.
        new_window_set_ = window != nullptr;
        return S_OK;
    }
    FAKE_NOT_USED(get_NewWindow, ICoreWebView2**)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    FAKE_NOT_USED(GetDeferral, ICoreWebView2Deferral**)
    FAKE_NOT_USED(get_WindowFeatures, ICoreWebView2WindowFeatures**)

    bool handled_without_window() const { return handled_ != FALSE && !new_window_set_; }

private:
    std::wstring uri_;
    BOOL handled_ = FALSE;
    bool new_window_set_ = false;
};

// The message is only available as JSON; TryGetWebMessageAsString always fails with E_INVALIDARG
// and a null string.
class FakeMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    FakeMessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return copy_out(source_, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return copy_out(json_, json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        *text = nullptr;
        return E_INVALIDARG;
    }

private:
    std::wstring source_;
    std::wstring json_;
};

// Carries only the failure kind a test passes to FakeCore::process_failed.
class FakeProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Is both the COM webview the window drives and the FakeWebView that tests drive as the page; all
// logged calls and results go to the runtime's record.
class FakeCore final : public ComObject<ICoreWebView2>, public FakeWebView {
public:
    FakeCore(FakeRuntime& runtime, ICoreWebView2Environment* environment)
        : runtime_(runtime), environment_(environment) {}

    // --- what the window calls ---
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        *settings = new FakeSettings(runtime_.record, runtime_.has_settings3);
        return S_OK;
    }
    FAKE_NOT_USED(get_Source, LPWSTR*)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        // Logged at call time, while the navigation itself happens on a later loop turn.
        runtime_.record.calls.push_back("Navigate " + narrow(uri));
        const std::string start = narrow(uri);
        // Kept for Reload, which fetches this URI again.
        current_ = start;
        // The runtime first asks whether to go, then fetches the document.
        auto self = ComRef<FakeCore>::share(this);
        later([self, start] {
            // The controller may have been closed between this call and the loop turn.
            if (self->runtime_.record.closed) return;
            // Without a navigation handler the fetch goes ahead; a handler that cancels stops the
            // fetch and the steps.
            if (!self->navigation(start)) return;
            self->request(start);
            self->play_steps(0);
        });
        return S_OK;
    }
    FAKE_NOT_USED(NavigateToString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        // Registering a handler replaces any earlier one for the same event.
        return keep(navigation_, handler, token, "add_NavigationStarting");
    }
    FAKE_NOT_USED(remove_NavigationStarting, EventRegistrationToken)
    FAKE_NOT_USED(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_ContentLoading, EventRegistrationToken)
    FAKE_NOT_USED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_SourceChanged, EventRegistrationToken)
    FAKE_NOT_USED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_HistoryChanged, EventRegistrationToken)
    FAKE_NOT_USED(add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_NavigationCompleted, EventRegistrationToken)
    FAKE_NOT_USED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_FrameNavigationStarting, EventRegistrationToken)
    FAKE_NOT_USED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_FrameNavigationCompleted, EventRegistrationToken)
    FAKE_NOT_USED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_ScriptDialogOpening, EventRegistrationToken)
    FAKE_NOT_USED(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_PermissionRequested, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return keep(process_failed_, handler, token, "add_ProcessFailed");
    }
    FAKE_NOT_USED(remove_ProcessFailed, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        runtime_.record.calls.push_back("AddScriptToExecuteOnDocumentCreated");
        // Only the last script injected is kept.
        runtime_.record.injected_script = script;
        auto done = ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
        // The completion comes on a later loop turn with a fixed id, never inside this call.
        later([done] { done->Invoke(S_OK, L"script-1"); });
        return S_OK;
    }
    FAKE_NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    FAKE_NOT_USED(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
    FAKE_NOT_USED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                  ICoreWebView2CapturePreviewCompletedHandler*)
    // The page is fetched again, from a new page process.
    HRESULT STDMETHODCALLTYPE Reload() override {
        // Fetches current_ again through the resource handler; it raises no NavigationStarting and
        // replays no steps.
        runtime_.record.calls.push_back("Reload");
        auto self = ComRef<FakeCore>::share(this);
        later([self] {
            if (!self->runtime_.record.closed) self->request(self->current_);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // Posted JSON is kept in order for the test to check.
        runtime_.record.posted.push_back(narrow(json));
        return S_OK;
    }
    FAKE_NOT_USED(PostWebMessageAsString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return keep(message_, handler, token, "add_WebMessageReceived");
    }
    FAKE_NOT_USED(remove_WebMessageReceived, EventRegistrationToken)
    FAKE_NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
    FAKE_NOT_USED(get_BrowserProcessId, UINT32*)
    FAKE_NOT_USED(get_CanGoBack, BOOL*)
    FAKE_NOT_USED(get_CanGoForward, BOOL*)
    FAKE_NOT_USED(GoBack)
    FAKE_NOT_USED(GoForward)
    FAKE_NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
    FAKE_NOT_USED(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return keep(new_window_, handler, token, "add_NewWindowRequested");
    }
    FAKE_NOT_USED(remove_NewWindowRequested, EventRegistrationToken)
    FAKE_NOT_USED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_DocumentTitleChanged, EventRegistrationToken)
    FAKE_NOT_USED(get_DocumentTitle, LPWSTR*)
    FAKE_NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
    FAKE_NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
    FAKE_NOT_USED(OpenDevToolsWindow)
    FAKE_NOT_USED(add_ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                  EventRegistrationToken*)
    FAKE_NOT_USED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
    FAKE_NOT_USED(get_ContainsFullScreenElement, BOOL*)
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return keep(resource_, handler, token, "add_WebResourceRequested");
    }
    FAKE_NOT_USED(remove_WebResourceRequested, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        runtime_.record.calls.push_back("AddWebResourceRequestedFilter");
        // The context is stored as its integer value.
        runtime_.record.filters.emplace_back(uri, static_cast<int>(context));
        return S_OK;
    }
    FAKE_NOT_USED(RemoveWebResourceRequestedFilter, LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
    FAKE_NOT_USED(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_WindowCloseRequested, EventRegistrationToken)

    // --- the page's side ---
    HWND window() const override { return runtime_.record.parent; }
    WebViewRecord& record() override { return runtime_.record; }

    ServedResource request(const std::string& uri) override {
        ServedResource served;
        served.uri = uri;
        bool filtered = false;
        for (const auto& [pattern, context] : runtime_.record.filters) {
            const std::wstring w = widen(uri);
            // Only "<prefix>*" filters are used here.
            if (!pattern.empty() && pattern.back() == L'*' &&
                w.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0) {
                filtered = true;
            }
        }
        // Without a match or a handler, served carries only the URI and answered keeps its
        // default.
        if (!filtered || !resource_) return served;
        auto args = ComRef<FakeResourceArgs>::adopt(new FakeResourceArgs(widen(uri)));
        resource_->Invoke(this, args.get());
        // The response must have come from FakeEnvironment::CreateWebResourceResponse, since it is
        // read as a FakeResponse.
        if (auto* response = static_cast<FakeResponse*>(args->response())) {
            served.answered = true;
            response->get_StatusCode(&served.status);
            // The CoTaskString frees the copied reason once it has been turned into served.reason.
            CoTaskString reason;
            response->get_ReasonPhrase(reason.put());
            served.reason = reason.view();
            served.headers = response->headers();
            ComRef<IStream> content;
            response->get_Content(content.put());
            served.body = read_stream(content.get());
        }
        return served;
    }

    // Returns whether the navigation may go on: true when no handler is registered, otherwise true
    // unless the handler put Cancel.
    bool navigation(const std::string& uri) override {
        if (!navigation_) return true;
        auto args = ComRef<FakeNavigationArgs>::adopt(new FakeNavigationArgs(widen(uri)));
        navigation_->Invoke(this, args.get());
        return !args->canceled();
    }

    // Returns true only when a handler is registered and it handled the request without giving a
    // new window.
    bool new_window(const std::string& uri) override {
        if (!new_window_) return false;
        auto args = ComRef<FakeNewWindowArgs>::adopt(new FakeNewWindowArgs(widen(uri)));
        new_window_->Invoke(this, args.get());
        return args->handled_without_window();
    }

    // Nothing happens without a registered handler.
    void message(const std::string& source, const std::string& json) override {
        if (!message_) return;
        auto args = ComRef<FakeMessageArgs>::adopt(new FakeMessageArgs(widen(source), widen(json)));
        message_->Invoke(this, args.get());
    }

    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) override {
        if (!process_failed_) return;
        auto args = ComRef<FakeProcessFailedArgs>::adopt(new FakeProcessFailedArgs(kind));
        process_failed_->Invoke(this, args.get());
    }

    // The runtime drops the window's handlers when its controller closes.
    void drop_handlers() {
        navigation_.reset();
        new_window_.reset();
        resource_.reset();
        message_.reset();
        process_failed_.reset();
    }

    using ComObject<ICoreWebView2>::AddRef;
    using ComObject<ICoreWebView2>::Release;

private:
    // Logs the registration, stores the handler as a shared reference and hands out the next
    // token. Tokens count over all events, so the first registration gets 1 and the second gets 2,
    // whichever events they are for.
    template <class Handler>
    HRESULT keep(ComRef<Handler>& slot, Handler* handler, EventRegistrationToken* token, const char* call) {
        runtime_.record.calls.push_back(call);
        slot = ComRef<Handler>::share(handler);
        token->value = ++tokens_;
        return S_OK;
    }

    // One step per turn of the loop; a step may end the loop, and then the
    // rest is never played.
    void play_steps(std::size_t index) {
        if (index >= runtime_.steps.size() || runtime_.record.closed) return;
        // Each step gets this core as the page, so it can raise events or fetch resources.
        runtime_.steps[index](*this);
        auto self = ComRef<FakeCore>::share(this);
        later([self, index] { self->play_steps(index + 1); });
    }

    FakeRuntime& runtime_;
    ICoreWebView2Environment* environment_;
    // The URI of the last Navigate call.
    std::string current_;
    ComRef<ICoreWebView2NavigationStartingEventHandler> navigation_;
    ComRef<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
    ComRef<ICoreWebView2WebResourceRequestedEventHandler> resource_;
    ComRef<ICoreWebView2WebMessageReceivedEventHandler> message_;
    ComRef<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    // Last token handed out; starts at 0, so the first token is 1.
    std::int64_t tokens_ = 0;
};

// The controller of a runtime with or without ICoreWebView2Controller2.
class FakeController final : public ComObject<ICoreWebView2Controller2> {
public:
    // Holds a strong reference to the core until Close.
    FakeController(FakeRuntime& runtime, ComRef<FakeCore> core) : runtime_(runtime), core_(std::move(core)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // Controller2 is offered only when the runtime was set up with it, so tests can play a
        // runtime that lacks it.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, ICoreWebView2Controller::kIid) ||
            (runtime_.has_controller2 && IsEqualIID(riid, ICoreWebView2Controller2::kIid))) {
            *out = static_cast<ICoreWebView2Controller2*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
        *color = background_;
        return S_OK;
    }
    // The colour is logged as eight hex digits in A, R, G, B order: A 255 with R, G and B 32 gives
    // "FF202020". The buffer holds those eight digits and the terminator.
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
        background_ = color;
        char text[9];
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X", color.A, color.R, color.G, color.B);
        runtime_.record.background = text;
        runtime_.record.calls.push_back(std::string("put_DefaultBackgroundColor ") + text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        *visible = visible_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        visible_ = visible;
        runtime_.record.calls.push_back(std::string("put_IsVisible ") + (visible ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        *bounds = runtime_.record.bounds;
        return S_OK;
    }
    // Logs the size, not the position: left 0, right 800, top 0, bottom 600 logs "put_Bounds
    // 800x600".
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        runtime_.record.bounds = bounds;
        runtime_.record.calls.push_back("put_Bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                                        std::to_string(bounds.bottom - bounds.top));
        return S_OK;
    }
    FAKE_NOT_USED(get_ZoomFactor, double*)
    FAKE_NOT_USED(put_ZoomFactor, double)
    FAKE_NOT_USED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_ZoomFactorChanged, EventRegistrationToken)
    FAKE_NOT_USED(SetBoundsAndZoomFactor, RECT, double)
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    FAKE_NOT_USED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_MoveFocusRequested, EventRegistrationToken)
    FAKE_NOT_USED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_GotFocus, EventRegistrationToken)
    FAKE_NOT_USED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_LostFocus, EventRegistrationToken)
    FAKE_NOT_USED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
    FAKE_NOT_USED(remove_AcceleratorKeyPressed, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        *parent = runtime_.record.parent;
        return S_OK;
    }
    FAKE_NOT_USED(put_ParentWindow, HWND)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // Safe to call more than once: "Close" is logged only on the first call. The closed flag stops
    // queued navigation, reload and step work.
    HRESULT STDMETHODCALLTYPE Close() override {
        if (!runtime_.record.closed) runtime_.record.calls.push_back("Close");
        runtime_.record.closed = true;
        // Handlers go before the core is released, so a core kept alive by queued work raises no
        // events.
        if (core_) core_->drop_handlers();
        core_.reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** core) override {
        // After Close the core is gone, and this fails with E_FAIL.
        if (!core_) return E_FAIL;
        *core = core_.get();
        (*core)->AddRef();
        return S_OK;
    }

private:
    FakeRuntime& runtime_;
    ComRef<FakeCore> core_;
    BOOL visible_ = FALSE;
    // Opaque white until the window puts a colour.
    COREWEBVIEW2_COLOR background_{0xff, 0xff, 0xff, 0xff};
};

class FakeEnvironment final : public ComObject<ICoreWebView2Environment> {
public:
    explicit FakeEnvironment(FakeRuntime& runtime) : runtime_(runtime) {}
    // Records the parent window and completes on a later loop turn: with controller_result and a
    // null controller when that result is a failure, otherwise with a new controller around a new
    // core.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        runtime_.record.calls.push_back("CreateCoreWebView2Controller");
        runtime_.record.parent = parent;
        auto done = ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
        FakeRuntime& runtime = runtime_;
        auto self = ComRef<ICoreWebView2Environment>::share(this);
        // The runtime is captured by reference; ~FakeRuntime clears the queue so this work cannot
        // run after the runtime is gone.
        later([done, self, &runtime] {
            if (FAILED(runtime.controller_result)) {
                done->Invoke(runtime.controller_result, nullptr);
                return;
            }
            // The core is shared with the controller, which keeps it after this work ends.
            auto core = ComRef<FakeCore>::adopt(new FakeCore(runtime, self.get()));
            auto controller = ComRef<ICoreWebView2Controller>::adopt(new FakeController(runtime, core));
            done->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    // A null reason or headers string becomes empty; the new response is handed to the caller as
    // its reference.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        *response = new FakeResponse(content, status, reason != nullptr ? reason : L"",
                                     headers != nullptr ? headers : L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return copy_out(L"0.0.0.0-fake", version);
    }
    FAKE_NOT_USED(add_NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                  EventRegistrationToken*)
    FAKE_NOT_USED(remove_NewBrowserVersionAvailable, EventRegistrationToken)

private:
    FakeRuntime& runtime_;
};

}  // namespace

// Queued work refers to this runtime by reference or by this, so all of it is dropped; a timer
// still armed then finds an empty queue.
FakeRuntime::~FakeRuntime() {
    // Work left when the window ended refers to this runtime.
    pending().clear();
}

// The returned function captures this, so it must not be called after the runtime is destroyed.
installer::win::EnvironmentCreator FakeRuntime::creator() {
    return [this](PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
        record.calls.push_back("CreateEnvironment");
        // The first failing_attempts calls are failing ones: with failing_attempts 2, attempts 1
        // and 2 fail and attempt 3 goes through.
        const bool failing = ++record.environment_attempts <= failing_attempts;
        record.user_data_folder = folder != nullptr ? folder : L"";
        if (options != nullptr) {
            // The runtime reads every string; each answer is kept.
            using Getter = HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*)(LPWSTR*);
            for (const auto& [name, getter] : std::initializer_list<std::pair<const char*, Getter>>{
                     {"AdditionalBrowserArguments", &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments},
                     {"Language", &ICoreWebView2EnvironmentOptions::get_Language},
                     {"TargetCompatibleBrowserVersion",
                      &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion},
                 }) {
                // A null answer must be written, not left as it was.
                const auto unwritten = reinterpret_cast<LPWSTR>(alignof(wchar_t));
                LPWSTR value = unwritten;
                const HRESULT hr = (options->*getter)(&value);
                // Each option is kept as "failed", "unwritten", "null" or the quoted text, so
                // Language answering L"en-US" is kept as "en-US" with its quotes.
                std::string answer = FAILED(hr)           ? "failed"
                                     : value == unwritten ? "unwritten"
                                     : value == nullptr   ? "null"
                                                          : '"' + narrow(value) + '"';
                // Only strings the getter wrote are freed; the sentinel must never reach
                // CoTaskMemFree.
                if (SUCCEEDED(hr) && value != unwritten) CoTaskMemFree(value);
                record.option_strings[name] = answer;
            }
            CoTaskString version;
            // The version is read a second time for target_version; a failing getter leaves
            // target_version as it was.
            if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(version.put()))) {
                record.target_version = version.view();
            }
        }
        // A failing attempt with a failing entry_result fails at once, before any completion is
        // queued; otherwise the answer comes on a later loop turn.
        if (failing && FAILED(entry_result)) return entry_result;
        auto done = ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
        later([this, done, failing] {
            // environment_result fails only failing attempts, and it reaches the window through
            // the completion handler with a null environment.
            if (failing && FAILED(environment_result)) {
                done->Invoke(environment_result, nullptr);
                return;
            }
            auto environment = ComRef<ICoreWebView2Environment>::adopt(new FakeEnvironment(*this));
            done->Invoke(S_OK, environment.get());
        });
        return S_OK;
    };
}

}  // namespace orvyne::test
