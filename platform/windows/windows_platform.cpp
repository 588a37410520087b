// Windows implementation of the platform seam. Paths cross the seam as UTF-8
// and are used as UTF-16 with the wide API throughout.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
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
        // Opening the path follows links; a dangling link fails like a missing file.
        Handle h(CreateFileW(win::to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!h.ok()) return last_error();
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h.get(), &info)) return last_error();
        bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        PathInfo out;
        out.is_dir = dir;
        out.is_file = !dir && GetFileType(h.get()) == FILE_TYPE_DISK;
        out.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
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
        Handle h(CreateFileW(win::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.ok()) return last_error();
        if (GetFileType(h.get()) != FILE_TYPE_DISK) return fail(kNotRegular);
        std::string out;
        LARGE_INTEGER size;
        if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 && static_cast<std::size_t>(size.QuadPart) <= kMaxReadBytes)
            out.reserve(static_cast<size_t>(size.QuadPart));
        char buf[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return last_error();
            if (n == 0) break;
            if (out.size() + n > kMaxReadBytes) return fail(os_error_text(ERROR_FILE_TOO_LARGE));
            out.append(buf, n);
        }
        return out;
    }

    Result<void> write_file(const std::string& path, std::string_view bytes) override {
        return replace_whole(final_path(win::to_wide(path)), bytes);
    }

    // The bytes go to a temporary file beside the target, are flushed and
    // take the target's place; a failure leaves the old file whole and no
    // temporary file behind. Folders and read-only files are refused.
    static Result<void> replace_whole(const std::wstring& target, std::string_view bytes) {
        const DWORD old = attributes_of(target);
        if (old != INVALID_FILE_ATTRIBUTES && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            return fail(os_error_text(ERROR_ACCESS_DENIED));

        std::wstring folder = parent_of(target);
        std::wstring stem = (folder.empty() ? L"" : (is_sep(folder.back()) ? folder : folder + L'\\')) + L"." +
                            base_of(target) + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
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

        if (old != INVALID_FILE_ATTRIBUTES) {
            // Takes over the old file's security and creation time along
            // with its name.
            if (ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
                keep_attributes(target, old);
                return success();
            }
            DWORD err = GetLastError();
            // The old file went away in between: a plain rename finishes the job.
            if (err != ERROR_FILE_NOT_FOUND) return abandon(err);
        }
        if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return abandon(GetLastError());
        if (old != INVALID_FILE_ATTRIBUTES) keep_attributes(target, old);
        return success();
    }

    char separator() const override { return '\\'; }
    OsKind os_kind() const override { return OsKind::windows; }

    Result<void> write_executable(const std::string& path, std::string_view bytes) override {
        // The path itself, not what a link there points to.
        return replace_whole(win::to_wide(path), bytes);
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
