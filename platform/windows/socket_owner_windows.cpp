// Socket owners on Windows: the TCP table names the process that owns each
// socket; that process's token names its user, compared with ours.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket_owner.h"
#include "platform/tcp_table.h"
#include "platform/windows/support_windows.h"

namespace orvyne {

namespace {

// The user of a token, as a copy of its SID; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buf(size);
    if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
    const DWORD n = GetLengthSid(user->User.Sid);
    std::vector<unsigned char> sid(n);
    if (!CopySid(n, sid.data(), user->User.Sid)) return {};
    return sid;
}

const std::vector<unsigned char>& our_sid() {
    static const std::vector<unsigned char> sid = [] {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::vector<unsigned char>{};
        win::Handle owned(token);
        return token_user(owned.get());
    }();
    return sid;
}

SocketOwnerAnswer owner_of_process(DWORD pid) {
    const std::string who = "process " + std::to_string(pid);
    // 0 is the idle process and 4 the system: never a user's program.
    if (pid == 0 || pid == 4) return {SocketOwner::other_user, who};
    const auto& ours = our_sid();
    if (ours.empty()) return {SocketOwner::unknown, "our own user could not be read"};
    win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.ok()) {
        HANDLE token = nullptr;
        if (OpenProcessToken(process.get(), TOKEN_QUERY, &token)) {
            win::Handle owned(token);
            auto theirs = token_user(owned.get());
            if (theirs.empty()) return {SocketOwner::unknown, who + ": its user could not be read"};
            const bool same = EqualSid(const_cast<unsigned char*>(ours.data()), theirs.data()) != 0;
            return {same ? SocketOwner::this_user : SocketOwner::other_user, who};
        }
    }
    // An elevated program of the same user keeps its token from us; one in
    // our own logon session is the person at this desktop.
    DWORD our_session = 0, their_session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &our_session) && ProcessIdToSessionId(pid, &their_session) &&
        our_session == their_session)
        return {SocketOwner::this_user, who};
    return {SocketOwner::other_user, who};
}

// Wine runs Windows programs as processes of a Linux user. Its TCP table
// names only Wine processes as owners; a socket of any other program of the
// machine shows process 0. The host's own table tells that program's user.
bool under_wine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::optional<std::string> read_host_file(const std::string& unix_path) {
    std::wstring path = L"\\\\?\\unix";
    for (char c : unix_path) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    win::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return std::nullopt;
    std::string text;
    char buf[16384];
    DWORD got = 0;
    while (ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    return text;
}

std::optional<unsigned> host_uid() {
    auto status = read_host_file("/proc/self/status");
    if (!status) return std::nullopt;
    const auto at = status->find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    unsigned real = 0, effective = 0;
    if (std::sscanf(status->c_str() + at + 5, "%u %u", &real, &effective) != 2) return std::nullopt;
    return effective;
}

SocketOwnerAnswer host_owner(const TcpSocketId& socket) {
    std::optional<TcpTableRow> row;
    if (!socket.local.v6) {
        if (auto text = read_host_file("/proc/net/tcp")) row = find_tcp_table_row(*text, socket);
    }
    if (!row) {
        TcpSocketId v6 = socket;
        if (!socket.local.v6)
            v6 = {v4_mapped(socket.local), names_listener(socket) ? TcpAddress{true, {}, 0} : v4_mapped(socket.remote)};
        if (auto text = read_host_file("/proc/net/tcp6")) row = find_tcp_table_row(*text, v6);
    }
    const auto ours = host_uid();
    if (!row || !ours) return {SocketOwner::unknown, "process 0, not found on the host"};
    const std::string who = "host uid " + std::to_string(row->uid);
    return {row->uid == *ours ? SocketOwner::this_user : SocketOwner::other_user, who};
}

}  // namespace

SocketOwnerAnswer row_owner(const TcpTableRow& row, const TcpSocketId& socket) {
    if (row.pid == 0 && under_wine()) return host_owner(socket);
    return owner_of_process(static_cast<DWORD>(row.pid));
}

SocketOwnerAnswer process_owner(unsigned long pid) { return owner_of_process(static_cast<DWORD>(pid)); }

unsigned long this_process_id() { return GetCurrentProcessId(); }

}  // namespace orvyne
