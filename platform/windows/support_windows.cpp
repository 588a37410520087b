// Error texts and path pieces for the Windows side of the platform seam.
#include "platform/windows/support_windows.h"

#include "platform/platform.h"
#include "platform/windows/utf16.h"

namespace orvyne {

// Asks the system for the text of code and strips its trailing line breaks. When FormatMessageW
// fails, the text holds the code and FormatMessageW's own error instead. Either way " (os error
// <code>)" is appended, so code 5 ends in " (os error 5)".
std::string os_error_text(int code) {
    wchar_t* buf = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates buf, so buf's address is passed as
    // the buffer. n counts wide characters without the terminator.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n == 0 || !buf) {
        text = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
               std::to_string(GetLastError()) + ")";
    } else {
        std::wstring_view w(buf, n);
        // The system's messages end with a line break that belongs to no sentence.
        while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r')) w.remove_suffix(1);
        text = win::to_utf8(w);
    }
    // The system allocated buf, so LocalFree is what releases it.
    if (buf) LocalFree(buf);
    return text + " (os error " + std::to_string(code) + ")";
}

namespace win {

// Must run before any other call that could overwrite GetLastError.
Failure last_error() { return fail(os_error_text(static_cast<int>(GetLastError()))); }

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\a\b.txt" gives "C:\a"; "C:\b.txt" cuts to "C:", which gets its backslash back as "C:\";
// "\b.txt" and "b.txt" give empty.
std::wstring parent_of(const std::wstring& path) {
    auto cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return {};
    std::wstring parent = path.substr(0, cut);
    if (parent.empty() || parent.back() == L':') return parent.empty() ? std::wstring() : parent + L'\\';
    return parent;
}

// The part after the last separator: a path without one comes back whole, and one ending in a
// separator gives empty.
std::wstring base_of(const std::wstring& path) {
    auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

DWORD attributes_of(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

}  // namespace win

}  // namespace orvyne
