#include "installer/shell/windows/environment_options.h"

#include <string_view>

namespace orvyne::installer::win {
namespace {

using namespace webview2;

// The first runtime that has every interface the window uses.
constexpr wchar_t kTargetBrowserVersion[] = L"86.0.616.0";

class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy(kTargetBrowserVersion, value);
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

}  // namespace

ComRef<ICoreWebView2EnvironmentOptions> make_environment_options() {
    return ComRef<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

}  // namespace orvyne::installer::win
