// Windows implementation of the platform seam. Paths cross the seam as UTF-8
// and are used as UTF-16 with the wide API throughout.
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/windows/utf16.h"

namespace orvyne {

std::string os_error_text(int code) {
    wchar_t* buf = nullptr;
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
    if (buf) LocalFree(buf);
    return text + " (os error " + std::to_string(code) + ")";
}

namespace {

constexpr const char* kNotRegular = "not a regular file";

Failure last_error() { return fail(os_error_text(static_cast<int>(GetLastError()))); }

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder part of a path, or empty when there is none to create or
// to put a temporary file in ("C:", "\\server\share" and the like).
std::wstring parent_of(const std::wstring& path) {
    auto cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return {};
    std::wstring parent = path.substr(0, cut);
    if (parent.empty() || parent.back() == L':') return parent.empty() ? std::wstring() : parent + L'\\';
    return parent;
}

std::wstring base_of(const std::wstring& path) {
    auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

DWORD attributes_of(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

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

// The SIDs a file made by this process gets as its owner: the user, or the
// token's default owner (the Administrators group when elevated).
class OwnSids {
public:
    OwnSids() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        user_ = query(token, TokenUser);
        owner_ = query(token, TokenOwner);
        CloseHandle(token);
    }
    bool contains(PSID sid) const {
        if (!sid || !IsValidSid(sid)) return false;
        if (!user_.empty() && EqualSid(reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid, sid)) return true;
        return !owner_.empty() && EqualSid(reinterpret_cast<const TOKEN_OWNER*>(owner_.data())->Owner, sid);
    }

private:
    static std::vector<unsigned char> query(HANDLE token, TOKEN_INFORMATION_CLASS what) {
        DWORD size = 0;
        GetTokenInformation(token, what, nullptr, 0, &size);
        std::vector<unsigned char> buf(size);
        if (size == 0 || !GetTokenInformation(token, what, buf.data(), size, &size)) return {};
        return buf;
    }
    std::vector<unsigned char> user_;
    std::vector<unsigned char> owner_;
};

bool owned_by_us(const std::wstring& path, const OwnSids& own) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
        return false;
    const bool ours = own.contains(owner);
    LocalFree(sd);
    return ours;
}

// Old enough that no running write can still own it.
constexpr ULONGLONG kStaleTempSeconds = 60;

std::wstring temp_prefix(const std::wstring& name) { return L"." + name + L"."; }

// Our temporary names: ".<name>.<process id>.<tick>.tmp".
bool is_temp_name(std::wstring_view entry, const std::wstring& prefix) {
    if (entry.size() <= prefix.size() ||
        CompareStringOrdinal(entry.data(), static_cast<int>(prefix.size()), prefix.data(),
                             static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
        return false;
    entry.remove_prefix(prefix.size());
    constexpr std::wstring_view tail = L".tmp";
    if (entry.size() <= tail.size() || entry.substr(entry.size() - tail.size()) != tail) return false;
    entry.remove_suffix(tail.size());
    const auto dot = entry.find(L'.');
    if (dot == std::wstring_view::npos) return false;
    auto digits = [](std::wstring_view d) {
        return !d.empty() && d.size() <= 20 &&
               std::all_of(d.begin(), d.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    return digits(entry.substr(0, dot)) && digits(entry.substr(dot + 1));
}

ULONGLONG as_ticks(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// A temporary file a minute old belongs to a write that was killed before
// it took the target's place; it may hold a copy of the user's settings, so
// it goes. Only plain files of our name pattern that this user owns.
void remove_stale_temps(const std::wstring& folder, const std::wstring& name) {
    const std::wstring dir = folder.empty() ? std::wstring() : (is_sep(folder.back()) ? folder : folder + L'\\');
    const std::wstring prefix = temp_prefix(name);
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW((dir + prefix + L"*.tmp").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    FILETIME now_ft;
    GetSystemTimeAsFileTime(&now_ft);
    const ULONGLONG now = as_ticks(now_ft);
    const ULONGLONG stale = kStaleTempSeconds * 10'000'000ULL;  // FILETIME counts 100 ns
    std::unique_ptr<OwnSids> own;
    do {
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (!is_temp_name(fd.cFileName, prefix)) continue;
        const ULONGLONG written = as_ticks(fd.ftLastWriteTime);
        if (written > now || now - written < stale) continue;
        const std::wstring full = dir + fd.cFileName;
        if (!own) own = std::make_unique<OwnSids>();
        if (!owned_by_us(full, *own)) continue;
        // A write still holding it open shares no deletion: it stays.
        DeleteFileW(full.c_str());
    } while (FindNextFileW(find, &fd));
    FindClose(find);
}

class WindowsPlatform final : public Platform {
public:
    std::optional<std::string> home_directory() override {
        PWSTR p = nullptr;
        HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &p);
        std::optional<std::string> out;
        if (SUCCEEDED(hr) && p && *p) out = win::to_utf8(p);
        CoTaskMemFree(p);  // also after a failure, as the call's contract asks
        return out;
    }

    EnvValue env(std::string_view name) override {
        std::wstring key = win::to_wide(name);
        std::wstring value(256, L'\0');
        for (;;) {
            SetLastError(ERROR_SUCCESS);
            DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (n == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {EnvState::unset, {}};
                return {EnvState::set, {}};
            }
            if (n < value.size()) {
                value.resize(n);
                break;
            }
            value.resize(n);
        }
        if (!win::is_valid_utf16(value)) return {EnvState::not_unicode, {}};
        return {EnvState::set, win::to_utf8(value)};
    }

    Result<PathInfo> metadata(const std::string& path) override {
        // Links are followed; a dangling link fails like a missing file.
        auto seen = inspect(win::to_wide(path), true);
        if (!seen) return fail(seen.error());
        if (seen->kind == Kind::missing) return fail(os_error_text(static_cast<int>(seen->missing_error)));
        PathInfo out;
        out.is_dir = seen->kind == Kind::folder;
        out.is_file = seen->kind == Kind::file;
        out.read_only = out.is_file && (seen->attributes & FILE_ATTRIBUTE_READONLY) != 0;
        return out;
    }

    Result<std::vector<std::string>> list_dir(const std::string& path) override {
        std::wstring pattern = win::to_wide(path);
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
            if (n != L"." && n != L"..") names.push_back(win::to_utf8(n));
        } while (FindNextFileW(find, &fd));
        DWORD err = GetLastError();
        FindClose(find);
        if (err != ERROR_NO_MORE_FILES) return fail(os_error_text(static_cast<int>(err)));
        return names;
    }

    Result<void> create_dirs(const std::string& path) override {
        if (path.empty()) return fail(os_error_text(ERROR_PATH_NOT_FOUND));
        return make_dirs(win::to_wide(path));
    }

    Result<std::string> read_file(const std::string& path) override {
        const std::wstring wide = win::to_wide(path);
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
            if (static_cast<unsigned long long>(size.QuadPart) > kMaxReadBytes)
                return fail(os_error_text(ERROR_FILE_TOO_LARGE));
            out.reserve(static_cast<size_t>(size.QuadPart));
        }
        char buf[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return last_error();
            if (n == 0) break;
            // The file may grow while it is read.
            if (out.size() + n > kMaxReadBytes) return fail(os_error_text(ERROR_FILE_TOO_LARGE));
            out.append(buf, n);
        }
        return out;
    }

    Result<void> write_file(const std::string& path, std::string_view bytes) override {
        const std::wstring wide = win::to_wide(path);
        auto seen = inspect(wide, true);
        if (!seen) return fail(seen.error());
        // A link is written through: the bytes go beside the file it points at.
        return replace_whole(seen->kind == Kind::file ? final_path(wide) : wide, *seen, bytes, Commit::replace_file);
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
    static Result<void> replace_whole(const std::wstring& target, const Inspected& seen, std::string_view bytes,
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

    char separator() const override { return '\\'; }
    OsKind os_kind() const override { return OsKind::windows; }

    Result<void> write_executable(const std::string& path, std::string_view bytes) override {
        // The path itself, not what a link there points to.
        const std::wstring wide = win::to_wide(path);
        auto seen = inspect(wide, false);
        if (!seen) return fail(seen.error());
        return replace_whole(wide, *seen, bytes, Commit::rename);
    }

    void stop_service(const std::string& exe_path) override {
        // taskkill from the system folder, never one that a search of the
        // installer's own folder or PATH would find first.
        std::wstring image = base_of(win::to_wide(exe_path));
        std::wstring system(MAX_PATH, L'\0');
        UINT n = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
        if (n == 0 || n >= system.size()) return;
        system.resize(n);
        std::wstring program = system + L"\\taskkill.exe";
        std::wstring command = L"\"" + program + L"\" /IM \"" + image + L"\" /F";
        run_hidden_and_wait(program, command);
    }

    void sleep_ms(int milliseconds) override { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

    Result<void> register_native_host(const NativeHostLocation& where, const std::string& host_name,
                                      const std::string& manifest_path, std::string_view) override {
        std::wstring key_path = win::to_wide(where.registry_key + "\\" + host_name);
        HKEY key = nullptr;
        LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return fail("Registry create_subkey failed: " + os_error_text(rc));
        std::wstring data = win::to_wide(manifest_path);
        // REG_SZ data is stored with its terminating NUL, counted in the size.
        DWORD size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
        rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return fail("Registry set_value failed: " + os_error_text(rc));
        return success();
    }

    Result<bool> unregister_native_host(const NativeHostLocation& where, const std::string& host_name) override {
        std::wstring key_path = win::to_wide(where.registry_key + "\\" + host_name);
        LSTATUS rc = RegDeleteKeyW(HKEY_CURRENT_USER, key_path.c_str());
        if (rc == ERROR_SUCCESS) return true;
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return false;
        return fail(os_error_text(rc));
    }

    Result<bool> remove_path(const std::string& path) override {
        std::wstring wide = win::to_wide(path);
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

    Result<void> open_url(const std::string& url) override {
        // ShellExecuteExW hands the URL to the registered handler as it is;
        // going through cmd would expand %VARIABLES% inside it.
        HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        std::wstring target = win::to_wide(url);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = target.c_str();
        info.nShow = SW_SHOWNORMAL;
        BOOL ok = ShellExecuteExW(&info);
        DWORD err = GetLastError();
        if (SUCCEEDED(com)) CoUninitialize();
        if (!ok) return fail(os_error_text(static_cast<int>(err ? err : ERROR_NO_ASSOCIATION)));
        return success();
    }

    [[noreturn]] void exit_process(int code) override {
        std::cout.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        ExitProcess(static_cast<UINT>(code));
    }

private:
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

    // Starts the program without a console window, its standard input at end
    // of file and its output thrown away, and waits for it to end.
    static void run_hidden_and_wait(const std::wstring& program, std::wstring command) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
        Handle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
        if (!null_in.ok() || !null_out.ok()) return;

        // Only these two handles reach the child, not every inheritable one.
        HANDLE handles[] = {null_in.get(), null_out.get()};
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<unsigned char> storage(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);

        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = null_in.get();
        si.StartupInfo.hStdOutput = null_out.get();
        si.StartupInfo.hStdError = null_out.get();
        si.lpAttributeList = list;
        PROCESS_INFORMATION pi{};
        BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                      &si.StartupInfo, &pi);
        DeleteProcThreadAttributeList(list);
        if (!started) return;
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
};

}  // namespace

Platform& system_platform() {
    static WindowsPlatform instance;
    return instance;
}

}  // namespace orvyne
