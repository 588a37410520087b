// Known folders and environment variables.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/windows/utf16.h"
#include "platform/windows/windows_platform.h"

namespace orvyne::win {

std::optional<std::string> WindowsPlatform::home_directory() {
    PWSTR p = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &p);
    std::optional<std::string> out;
    if (SUCCEEDED(hr) && p && *p) out = to_utf8(p);
    CoTaskMemFree(p);  // also after a failure, as the call's contract asks
    return out;
}

EnvValue WindowsPlatform::env(std::string_view name) {
    std::wstring key = to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        // Cleared first, because a set but empty variable also returns 0, and only the error code
        // tells it from an unset one.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {EnvState::unset, {}};
            return {EnvState::set, {}};
        }
        // A large enough buffer gets the length without the NUL. A buffer that is too small gets
        // the size needed with the NUL: 300 characters into 256 gives 301, and the retry then
        // returns 300.
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        value.resize(n);
    }
    // Lone surrogates have no UTF-8 form.
    if (!is_valid_utf16(value)) return {EnvState::not_unicode, {}};
    return {EnvState::set, to_utf8(value)};
}

}  // namespace orvyne::win
