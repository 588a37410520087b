/*
 * Supplies the real machine's side of the wizard window: a WebViewHost whose runtime lookup is
 * find_installed_runtime and whose failure report is a modal error box, the per-monitor DPI
 * functions looked up at run time, the texts of the two failure dialogs, and the per-user folder
 * for the web view's data.
 */
#include "installer/shell/windows/webview_host.h"

#include <shlobj.h>

#include "installer/shell/windows/com.h"

namespace orvyne::installer::win {
namespace {

// Owner may be null, in which case the box has no parent window.
void show_message_box(HWND owner, const std::wstring& text) {
    MessageBoxW(owner, text.c_str(), L"Orvyne AI Bridge Setup", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

WebViewHost system_webview_host() {
    return WebViewHost{&find_installed_runtime, &show_message_box};
}

DpiFunctions system_dpi_functions() {
    DpiFunctions found;
    // GetModuleHandleW does not add a reference, so nothing here needs freeing.
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        // GetProcAddress gives null when this Windows lacks the function, leaving the field null
        // so the window falls back on system-wide DPI.
        found.dpi_for_window = reinterpret_cast<decltype(found.dpi_for_window)>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
        found.adjust_window_rect_for_dpi = reinterpret_cast<decltype(found.adjust_window_rect_for_dpi)>(
            reinterpret_cast<void*>(GetProcAddress(user32, "AdjustWindowRectExForDpi")));
    }
    return found;
}

std::wstring failure_dialog_text(const std::string& error) {
    return L"Orvyne AI Bridge Setup needs the Microsoft Edge WebView2 Runtime to show its window, and it could "
           L"not be used:\n\n" +
           widen(error) +
           L"\n\nInstall the WebView2 Runtime from Microsoft and start the setup again, or set up without a window "
           L"from a command prompt:\n\n    orvyne-setup --install <ids>\n\nwhere <ids> lists the AI apps to "
           L"configure, separated by commas, for example: orvyne-setup --install cursor,cline";
}

std::wstring stopped_dialog_text(const std::string& error) {
    return L"Orvyne AI Bridge Setup had to close its window: " + widen(error) +
           L".\n\nStart the setup again. To set up without a window instead, run from a command prompt:\n\n"
           L"    orvyne-setup --install <ids>\n\nwhere <ids> lists the AI apps to configure, separated by commas, "
           L"for example: orvyne-setup --install cursor,cline";
}

std::wstring user_data_folder(Platform& platform, const std::string& identifier) {
    std::wstring base;
    const EnvValue local = platform.env("LOCALAPPDATA");
    // An empty LOCALAPPDATA counts as unset and falls through to the shell's known folder.
    if (local.state == EnvState::set && !local.value.empty()) {
        base = widen(local.value);
    } else {
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
            base = path;
        }
        // Freed on every path, since the shell can hand back memory even when the call fails.
        CoTaskMemFree(path);
    }
    // No base folder means an empty result, which callers read as no folder known.
    if (base.empty()) return {};
    // Adds a separator only when missing: "C:\Data" and "C:\Data\" both give "C:\Data\" before the
    // identifier.
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    return base + widen(identifier);
}

}  // namespace orvyne::installer::win
