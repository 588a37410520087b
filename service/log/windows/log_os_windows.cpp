#include <windows.h>

#include <string>

#include "platform/windows/utf16.h"
#include "service/log/log_os.h"

namespace orvyne::service::log_os {

namespace {

bool write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

bool is_dir(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void write_stderr(std::string_view bytes) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h && h != INVALID_HANDLE_VALUE) write_all(h, bytes);
}

namespace {
bool create_folders(const std::string& path) {
    if (path.empty()) return false;
    std::wstring w = win::to_wide(path);
    if (is_dir(w)) return true;
    auto cut = path.find_last_of("\\/");
    // Stop at a drive root ("C:") or a share root; those are never created.
    if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' && !create_folders(path.substr(0, cut)))
        return false;
    if (CreateDirectoryW(w.c_str(), nullptr)) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS && is_dir(w);
}
}  // namespace

bool create_parent_folders(const std::string& file_path) {
    auto cut = file_path.find_last_of("\\/");
    return cut == std::string::npos || cut == 0 || create_folders(file_path.substr(0, cut));
}

bool append_to_file(const std::string& path, std::string_view bytes) {
    HANDLE h = CreateFileW(win::to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(h, bytes);
    CloseHandle(h);
    return ok;
}

}  // namespace orvyne::service::log_os
