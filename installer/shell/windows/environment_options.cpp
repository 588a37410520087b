#include "installer/shell/windows/environment_options.h"

#include <string_view>

#include "installer/shell/webview_discovery.h"

namespace orvyne::installer::win {
namespace {

using namespace webview2;

// The runtime reads every value while it creates the environment. A string
// left unset is null with S_OK, as the runtime's own options answer: an
// empty string would be taken as a value given.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    EnvironmentOptions() : target_version_(widen(webview::kTargetCompatibleVersion)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return unset(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return unset(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    // Never null or empty: the runtime checks itself against it, and a
    // version it cannot place makes creation fail.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        if (value == nullptr) return E_POINTER;
        *value = co_task_copy(target_version_);
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    static HRESULT unset(LPWSTR* out) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }

    const std::wstring target_version_;
};

}  // namespace

ComRef<ICoreWebView2EnvironmentOptions> make_environment_options() {
    return ComRef<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

}  // namespace orvyne::installer::win
