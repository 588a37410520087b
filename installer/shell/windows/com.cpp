/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page calls, copies wide text into COM
 * task memory for receivers that free it with CoTaskMemFree, and turns an HRESULT into readable
 * text.
 */
#include "installer/shell/windows/com.h"

#include <cstdio>
#include <cstring>

namespace orvyne::installer::win {

LPWSTR co_task_copy(std::wstring_view text) {
    // One extra wchar_t holds the terminator.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
    copy[text.size()] = L'\0';
    return copy;
}

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // A call with a null buffer only measures; n counts UTF-16 units without a terminator, because
    // the length is given, and is 0 on failure, which leaves the result empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    wchar_t* message = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    // ALLOCATE_BUFFER makes the system allocate message, hence the pointer-to-pointer cast and
    // LocalFree.
    std::wstring text = n != 0 && message != nullptr ? std::wstring(message, n) : std::wstring();
    LocalFree(message);
    // Trailing line breaks and the final period go, so the code can follow as "<message>
    // (0x80070002)".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.')) {
        text.pop_back();
    }
    return text.empty() ? std::string(code) : narrow(text) + " (" + code + ")";
}

}  // namespace orvyne::installer::win
