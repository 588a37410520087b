// Files and folders: inspection that never waits on a device, reads with a
// size limit, and atomic replaces through a temporary file.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/stale_temps_windows.h"
#include "platform/windows/support_windows.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_platform.h"

namespace orvyne::win {

namespace {

// Gives the new file the old one's attributes (hidden, system...): not every
// file system (Wine's among them) carries them over in ReplaceFileW. The
// bytes are in place by then, so a refusal here is not a failed write.
void keep_attributes(const std::wstring& path, DWORD old) {
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD now = attributes_of(path);
    if (now == INVALID_FILE_ATTRIBUTES || (now & settable) == (old & settable)) return;
    DWORD want = (now & ~(settable | FILE_ATTRIBUTE_NORMAL)) | (old & settable);
    SetFileAttributesW(path.c_str(), want ? want : FILE_ATTRIBUTE_NORMAL);
}

bool write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// Follows symbolic links and junctions to the file that holds the bytes, so
// an atomic replace writes the link's target and leaves the link in place.
// A path that does not exist yet is its own target.
std::wstring final_path(const std::wstring& path) {
    Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return path;
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h.get(), out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return path;
        if (n < out.size()) {
            out.resize(n);
            break;
        }
        out.resize(n + 1);
    }
    // Only a real link changes the name; keep the caller's spelling otherwise.
    DWORD a = attributes_of(path);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    return out;
}

// True when the system resolves the path to a device rather than to a file
// system: "\\.\pipe\...", "\\.\NUL", and also the reserved names CON, NUL,
// COM1... that the system maps to devices in any folder ("C:\x\nul.json").
// Such a path is never opened: a pipe server would see a client connect.
bool names_a_device(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return false;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    if (full.size() < 4 || !is_sep(full[0]) || !is_sep(full[1]) || (full[2] != L'.' && full[2] != L'?') ||
        !is_sep(full[3]))
        return false;
    // Below \\.\ and \\?\ only a drive, a share or a volume with a path
    // after it leads to files.
    std::wstring_view rest = std::wstring_view(full).substr(4);
    const auto cut = rest.find_first_of(L"\\/");
    if (cut == std::wstring_view::npos || cut + 1 >= rest.size()) return true;
    const std::wstring_view first = rest.substr(0, cut);
    auto same = [](std::wstring_view a, std::wstring_view b) {
        return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    };
    if (first.size() == 2 && first[1] == L':') return false;
    if (same(first, L"UNC")) return false;
    if (first.size() > 7 && same(first.substr(0, 7), L"Volume{") && first.back() == L'}') return false;
    return true;
}

enum class Kind { missing, file, folder, other };

struct Inspected {
    Kind kind = Kind::missing;
    DWORD attributes = 0;
    DWORD missing_error = ERROR_FILE_NOT_FOUND;  // why it is missing: no file, or no folder
};

// What stands at the path, learnt from a handle opened without any access,
// which never waits (a busy pipe fails at once) and reads nothing. With
// follow, links lead to what they point at.
Result<Inspected> inspect(const std::wstring& path, bool follow) {
    if (names_a_device(path)) return Inspected{Kind::other};
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         flags, nullptr));
    if (!h.ok()) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Inspected{Kind::missing, 0, err};
        // Only a pipe can be busy.
        if (err == ERROR_PIPE_BUSY) return Inspected{Kind::other};
        return fail(os_error_text(static_cast<int>(err)));
    }
    // Devices and pipes have no file information to give; ask their type first.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return Inspected{Kind::other};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return last_error();
    const bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return Inspected{dir ? Kind::folder : Kind::file, info.dwFileAttributes};
}

// How the finished temporary file takes the target's place.
enum class Commit {
    // Keeps the old file's security and creation time.
    replace_file,
    // One rename that either happens whole or not at all, so the old
    // file keeps working whatever goes wrong.
    rename,
};

// The bytes go to a temporary file beside the target, are flushed and
// take the target's place; a failure leaves the old file whole and no
// temporary file behind. Anything but a writable plain file is refused
// before a byte is written.
Result<void> replace_whole(const std::wstring& target, const Inspected& seen, std::string_view bytes,
                           Commit commit) {
    if (seen.kind == Kind::other) return fail(kNotRegular);
    if (seen.kind == Kind::folder) return fail(os_error_text(ERROR_ACCESS_DENIED));
    const bool existed = seen.kind == Kind::file;
    const DWORD old = seen.attributes;
    // The rename would take the place of a file the user marked as not
    // to be written, and leave it writable.
    if (existed && (old & FILE_ATTRIBUTE_READONLY)) return fail(os_error_text(ERROR_ACCESS_DENIED));

    const std::wstring folder = parent_of(target);
    const std::wstring name = base_of(target);
    remove_stale_temps(folder, name);
    const std::wstring stem = (folder.empty() ? L"" : (is_sep(folder.back()) ? folder : folder + L'\\')) +
                              temp_prefix(name) + std::to_wstring(GetCurrentProcessId()) + L".";
    std::wstring temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; raw == INVALID_HANDLE_VALUE; ++attempt) {
        temp = stem + std::to_wstring(GetTickCount64() + attempt) + L".tmp";
        raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100)) return last_error();
    }
    Handle h(raw);
    auto abandon = [&](DWORD err) {
        h.close();
        DeleteFileW(temp.c_str());
        return fail(os_error_text(static_cast<int>(err)));
    };
    if (!write_all(h.get(), bytes)) return abandon(GetLastError());
    if (!FlushFileBuffers(h.get())) return abandon(GetLastError());
    if (!h.close()) return abandon(GetLastError());

    if (existed && commit == Commit::replace_file) {
        if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
            keep_attributes(target, old);
            return success();
        }
        DWORD err = GetLastError();
        // Either the old file went away in between, or the call removed
        // it and then could not move the new one in: the temporary file
        // now holds the only copy, and a plain rename finishes the job.
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_UNABLE_TO_MOVE_REPLACEMENT) return abandon(err);
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return abandon(GetLastError());
    if (existed) keep_attributes(target, old);
    return success();
}

Result<void> make_dirs(const std::wstring& path) {
    DWORD a = attributes_of(path);
    if (a != INVALID_FILE_ATTRIBUTES) {
        if (a & FILE_ATTRIBUTE_DIRECTORY) return success();
        return fail(os_error_text(ERROR_ALREADY_EXISTS));
    }
    std::wstring parent = parent_of(path);
    if (!parent.empty() && parent != path && !is_sep(parent.back())) {
        if (auto r = make_dirs(parent); !r) return r;
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return success();
    DWORD err = GetLastError();
    if (DWORD now = attributes_of(path);
        err == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY))
        return success();
    return fail(os_error_text(static_cast<int>(err)));
}

}  // namespace

Result<PathInfo> WindowsPlatform::metadata(const std::string& path) {
    // Links are followed; a dangling link fails like a missing file.
    auto seen = inspect(to_wide(path), true);
    if (!seen) return fail(seen.error());
    if (seen->kind == Kind::missing) return fail(os_error_text(static_cast<int>(seen->missing_error)));
    PathInfo out;
    out.is_dir = seen->kind == Kind::folder;
    out.is_file = seen->kind == Kind::file;
    out.read_only = out.is_file && (seen->attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return out;
}

Result<std::vector<std::string>> WindowsPlatform::list_dir(const std::string& path) {
    std::wstring pattern = to_wide(path);
    if (!pattern.empty() && !is_sep(pattern.back())) pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // A folder that exists but is empty (a drive root) has no entries.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            if (auto m = metadata(path); m && m->is_dir) return std::vector<std::string>{};
            SetLastError(ERROR_PATH_NOT_FOUND);
        }
        return last_error();
    }
    std::vector<std::string> names;
    do {
        std::wstring_view n = fd.cFileName;
        if (n != L"." && n != L"..") names.push_back(to_utf8(n));
    } while (FindNextFileW(find, &fd));
    DWORD err = GetLastError();
    FindClose(find);
    if (err != ERROR_NO_MORE_FILES) return fail(os_error_text(static_cast<int>(err)));
    return names;
}

Result<void> WindowsPlatform::create_dirs(const std::string& path) {
    if (path.empty()) return fail(os_error_text(ERROR_PATH_NOT_FOUND));
    return make_dirs(to_wide(path));
}

Result<std::string> WindowsPlatform::read_file(const std::string& path, std::size_t max_bytes) {
    const std::wstring wide = to_wide(path);
    if (names_a_device(wide)) return fail(kNotRegular);
    Handle h(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) {
        if (GetLastError() == ERROR_PIPE_BUSY) return fail(kNotRegular);
        return last_error();
    }
    // Checked before the first read: a pipe or a console would wait for
    // input that may never come, a device could give bytes without end.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(kNotRegular);
    std::string out;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
        if (static_cast<unsigned long long>(size.QuadPart) > max_bytes)
            return fail(os_error_text(ERROR_FILE_TOO_LARGE));
        out.reserve(static_cast<size_t>(size.QuadPart));
    }
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return last_error();
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + n > max_bytes) return fail(os_error_text(ERROR_FILE_TOO_LARGE));
        out.append(buf, n);
    }
    return out;
}

Result<void> WindowsPlatform::write_file(const std::string& path, std::string_view bytes) {
    const std::wstring wide = to_wide(path);
    auto seen = inspect(wide, true);
    if (!seen) return fail(seen.error());
    // A link is written through: the bytes go beside the file it points at.
    return replace_whole(seen->kind == Kind::file ? final_path(wide) : wide, *seen, bytes, Commit::replace_file);
}

Result<void> WindowsPlatform::write_executable(const std::string& path, std::string_view bytes) {
    // The path itself, not what a link there points to.
    const std::wstring wide = to_wide(path);
    auto seen = inspect(wide, false);
    if (!seen) return fail(seen.error());
    return replace_whole(wide, *seen, bytes, Commit::rename);
}

Result<bool> WindowsPlatform::remove_path(const std::string& path) {
    std::wstring wide = to_wide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
        return fail(os_error_text(static_cast<int>(err)));
    }
    // A directory junction or link is removed as the link, like a folder.
    BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
    if (!ok) return fail(os_error_text(static_cast<int>(GetLastError())));
    return true;
}

}  // namespace orvyne::win
