#include "platform/windows/stale_temps_windows.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/windows/support_windows.h"

namespace orvyne::win {

namespace {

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

}  // namespace

std::wstring temp_prefix(const std::wstring& name) { return L"." + name + L"."; }

namespace {

// Whether the process with this id has ended: its id names no process.
bool process_gone(DWORD pid) {
    if (pid == 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

// Our temporary names: ".<name>.<process id>.<tick>.tmp". Gives the
// writer's process id, or nullopt for a name that is not ours.
std::optional<DWORD> temp_writer(std::wstring_view entry, const std::wstring& prefix) {
    if (entry.size() <= prefix.size() ||
        CompareStringOrdinal(entry.data(), static_cast<int>(prefix.size()), prefix.data(),
                             static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
        return std::nullopt;
    entry.remove_prefix(prefix.size());
    constexpr std::wstring_view tail = L".tmp";
    if (entry.size() <= tail.size() || entry.substr(entry.size() - tail.size()) != tail) return std::nullopt;
    entry.remove_suffix(tail.size());
    const auto dot = entry.find(L'.');
    if (dot == std::wstring_view::npos) return std::nullopt;
    auto digits = [](std::wstring_view d) {
        return !d.empty() && d.size() <= 20 &&
               std::all_of(d.begin(), d.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    if (!digits(entry.substr(0, dot)) || !digits(entry.substr(dot + 1))) return std::nullopt;
    unsigned long long pid = 0;
    for (wchar_t c : entry.substr(0, dot)) pid = std::min<unsigned long long>(pid * 10 + (c - L'0'), 0xFFFFFFFFull);
    return static_cast<DWORD>(pid);
}

ULONGLONG as_ticks(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

}  // namespace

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
        const auto writer = temp_writer(fd.cFileName, prefix);
        if (!writer) continue;
        // Its writer has ended, or it is old enough that no write can still
        // own it (the process id may have been reused).
        const ULONGLONG written = as_ticks(fd.ftLastWriteTime);
        const bool old = written <= now && now - written >= stale;
        if (!old && !process_gone(*writer)) continue;
        const std::wstring full = dir + fd.cFileName;
        if (!own) own = std::make_unique<OwnSids>();
        if (!owned_by_us(full, *own)) continue;
        // A write still holding it open shares no deletion: it stays.
        DeleteFileW(full.c_str());
    } while (FindNextFileW(find, &fd));
    FindClose(find);
}

}  // namespace orvyne::win
