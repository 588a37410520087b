// What the Windows side of the platform seam shares between its files:
// failures from the last error, path pieces and an owned handle.
#pragma once

#include <windows.h>

#include <string>

#include "common/result.h"

namespace orvyne::win {

inline constexpr const char* kNotRegular = "not a regular file";

// A failure carrying GetLastError()'s text.
Failure last_error();

bool is_sep(wchar_t c);

// The folder part of a path, or empty when there is none to create or
// to put a temporary file in ("C:", "\\server\share" and the like).
std::wstring parent_of(const std::wstring& path);

std::wstring base_of(const std::wstring& path);

DWORD attributes_of(const std::wstring& path);

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    bool close() {
        bool done = true;
        if (ok()) done = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return done;
    }

private:
    HANDLE h_;
};

}  // namespace orvyne::win
