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
    // No security descriptor of our own: a folder below the user's profile
    // (APPDATA) inherits the profile's ACL, which lets in the user, the
    // system and administrators only. That is as private as the log needs.
    if (CreateDirectoryW(w.c_str(), nullptr)) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS && is_dir(w);
}
}  // namespace

bool create_parent_folders(const std::string& file_path) {
    auto cut = file_path.find_last_of("\\/");
    return cut == std::string::npos || cut == 0 || create_folders(file_path.substr(0, cut));
}

namespace {

class Owned {
public:
    explicit Owned(HANDLE h) : h_(h) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// A byte far past any data, locked as the instances' shared mutex for
// rotating: Windows locks are mandatory, so the data itself stays unlocked.
constexpr DWORD kLockOffsetHigh = 0x40000000;

}  // namespace

// The file gets no security descriptor of its own either: it inherits the
// ACL of the folder in the user's profile (see create_folders). Each line
// is one append, so instances never mix lines; rotating happens under the
// lock and only when the path still names the file this instance opened.
bool append_to_file(const std::string& path, std::string_view bytes, std::uint64_t rotate_at) {
    const std::wstring wide = win::to_wide(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Owned h(CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) return false;
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h.get(), &size)) return false;
        const auto have = static_cast<std::uint64_t>(size.QuadPart);
        if (have == 0 || have + bytes.size() <= rotate_at) return write_all(h.get(), bytes);
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        const bool locked = LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
        Owned named(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        const bool still_ours = named.get() != INVALID_HANDLE_VALUE && same_file(h.get(), named.get());
        if (still_ours && GetFileSizeEx(h.get(), &size) &&
            static_cast<std::uint64_t>(size.QuadPart) + bytes.size() > rotate_at) {
            if (!MoveFileExW(wide.c_str(), win::to_wide(path + ".1").c_str(), MOVEFILE_REPLACE_EXISTING)) {
                if (locked) UnlockFileEx(h.get(), 0, 1, 0, &at);
                return write_all(h.get(), bytes);
            }
        }
        if (locked) UnlockFileEx(h.get(), 0, 1, 0, &at);
    }
    return false;
}

}  // namespace orvyne::service::log_os
