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

// A byte far past any data, locked as the instances' shared mutex:
// Windows locks are mandatory, so the data itself stays unlocked.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Holds the shared byte for as long as it lives. Not taking it (a file
// system without locks) leaves the append unguarded rather than failing it.
class Locked {
public:
    explicit Locked(HANDLE h) : h_(h) {
        at_.OffsetHigh = kLockOffsetHigh;
        locked_ = LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at_) != 0;
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() {
        if (locked_) UnlockFileEx(h_, 0, 1, 0, &at_);
    }

private:
    HANDLE h_;
    OVERLAPPED at_{};
    bool locked_ = false;
};

}  // namespace

// The file gets no security descriptor of its own either: it inherits the
// ACL of the folder in the user's profile (see create_folders).
// Every append holds the lock: an append-only handle is not an atomic append
// everywhere (Wine finds the end and writes there in two steps), and two
// instances' lines must never overwrite each other. Rotating happens only
// when the path still names the file this instance opened.
bool append_to_file(const std::string& path, std::string_view bytes, std::uint64_t rotate_at) {
    const std::wstring wide = win::to_wide(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Owned h(CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) return false;
        Locked lock(h.get());
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h.get(), &size)) return false;
        const auto have = static_cast<std::uint64_t>(size.QuadPart);
        // A file another instance rotated after this one opened it is now
        // the .1 file; the line may still go there, as it fits.
        if (have == 0 || have + bytes.size() <= rotate_at) return write_all(h.get(), bytes);
        Owned named(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        const bool still_ours = named.get() != INVALID_HANDLE_VALUE && same_file(h.get(), named.get());
        if (still_ours && !MoveFileExW(wide.c_str(), win::to_wide(path + ".1").c_str(), MOVEFILE_REPLACE_EXISTING))
            return write_all(h.get(), bytes);
        // The next round opens the file now at the path.
    }
    return false;
}

}  // namespace orvyne::service::log_os
