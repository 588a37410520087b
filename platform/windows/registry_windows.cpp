// Native-messaging host registration below HKEY_CURRENT_USER.
#include <windows.h>

#include "platform/windows/utf16.h"
#include "platform/windows/windows_platform.h"

namespace orvyne::win {

// Creates the key HKEY_CURRENT_USER\<registry_key>\<host_name>, or opens it when it exists, and
// sets its default value to the manifest path, overwriting any earlier one.
Result<void> WindowsPlatform::register_native_host(const NativeHostLocation& where, const std::string& host_name,
                                                   const std::string& manifest_path, std::string_view) {
    std::wstring key_path = to_wide(where.registry_key + "\\" + host_name);
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return fail("Registry create_subkey failed: " + os_error_text(rc));
    std::wstring data = to_wide(manifest_path);
    // REG_SZ data is stored with its terminating NUL, counted in the size.
    DWORD size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size);
    // Closed before the result is checked, so the key is also released when setting the value
    // failed.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return fail("Registry set_value failed: " + os_error_text(rc));
    return success();
}

// True when a key was deleted and false when none was there; any other error fails.
Result<bool> WindowsPlatform::unregister_native_host(const NativeHostLocation& where, const std::string& host_name) {
    std::wstring key_path = to_wide(where.registry_key + "\\" + host_name);
    LSTATUS rc = RegDeleteKeyW(HKEY_CURRENT_USER, key_path.c_str());
    if (rc == ERROR_SUCCESS) return true;
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return false;
    return fail(os_error_text(rc));
}

Result<std::optional<std::string>> WindowsPlatform::native_host_registration(const NativeHostLocation& where,
                                                                             const std::string& host_name) {
    std::wstring key_path = to_wide(where.registry_key + "\\" + host_name);
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_QUERY_VALUE, &key);
    // A missing key means no registration, not an error.
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    if (rc != ERROR_SUCCESS) return fail(os_error_text(rc));
    // The default value; a key without one registers nothing a browser can use.
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer, this call only reports the value's type and its size in bytes.
    rc = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    std::wstring data;
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // One spare character covers a value stored without its terminating NUL: 10 bytes give 6
        // characters, a 12-byte buffer.
        data.resize(size / sizeof(wchar_t) + 1);
        DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
        // got now holds the bytes actually written.
        data.resize(got / sizeof(wchar_t));
    }
    RegCloseKey(key);
    // Not found here means the key has no default value.
    if (rc == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    if (rc != ERROR_SUCCESS) return fail(os_error_text(rc));
    // A value of another type registers nothing, and REG_EXPAND_SZ text is returned unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::optional<std::string>();
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return std::optional<std::string>(to_utf8(data));
}

}  // namespace orvyne::win
