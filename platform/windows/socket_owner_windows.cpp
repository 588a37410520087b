// Socket owners on Windows: the TCP table names the process that owns each
// connection; that process's token names its user, compared with ours.
// Winsock first: the IP helper's declarations need its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/proc_tcp_table.h"
#include "platform/socket_owner.h"
#include "platform/windows/support_windows.h"

namespace orvyne {

namespace {

struct Row {
    DWORD pid = 0;
    DWORD state = 0;
};

// The table as a byte buffer; it may grow between the size query and the
// read, so that is tried a few times.
std::optional<std::vector<unsigned char>> read_table(ULONG family, TCP_TABLE_CLASS kind) {
    std::vector<unsigned char> buf(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buf.size());
        DWORD rc = GetExtendedTcpTable(buf.data(), &size, FALSE, family, kind, 0);
        if (rc == NO_ERROR) return buf;
        if (rc != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        buf.resize(size + 4096);
    }
    return std::nullopt;
}

unsigned short port_of(DWORD p) { return ntohs(static_cast<u_short>(p)); }

std::optional<Row> find_v4(const TcpSocketId& s, bool listener) {
    auto buf = read_table(AF_INET, listener ? TCP_TABLE_OWNER_PID_LISTENER : TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (!buf) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf->data());
    DWORD local = 0, remote = 0;
    std::memcpy(&local, s.local.bytes.data(), 4);
    std::memcpy(&remote, s.remote.bytes.data(), 4);
    std::optional<Row> on_wildcard;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& r = table->table[i];
        if (port_of(r.dwLocalPort) != s.local.port) continue;
        if (listener) {
            if (r.dwLocalAddr == local) return Row{r.dwOwningPid, r.dwState};
            if (r.dwLocalAddr == 0) on_wildcard = Row{r.dwOwningPid, r.dwState};
            continue;
        }
        if (r.dwLocalAddr == local && r.dwRemoteAddr == remote && port_of(r.dwRemotePort) == s.remote.port)
            return Row{r.dwOwningPid, r.dwState};
    }
    return on_wildcard;
}

std::optional<Row> find_v6(const TcpSocketId& s, bool listener) {
    auto buf = read_table(AF_INET6, listener ? TCP_TABLE_OWNER_PID_LISTENER : TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (!buf) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf->data());
    static const unsigned char kAny[16] = {};
    std::optional<Row> on_wildcard;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& r = table->table[i];
        if (port_of(r.dwLocalPort) != s.local.port) continue;
        if (listener) {
            if (std::memcmp(r.ucLocalAddr, s.local.bytes.data(), 16) == 0) return Row{r.dwOwningPid, r.dwState};
            if (std::memcmp(r.ucLocalAddr, kAny, 16) == 0) on_wildcard = Row{r.dwOwningPid, r.dwState};
            continue;
        }
        if (std::memcmp(r.ucLocalAddr, s.local.bytes.data(), 16) == 0 &&
            std::memcmp(r.ucRemoteAddr, s.remote.bytes.data(), 16) == 0 && port_of(r.dwRemotePort) == s.remote.port)
            return Row{r.dwOwningPid, r.dwState};
    }
    return on_wildcard;
}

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

SocketOwnerAnswer tcp_socket_owner(const TcpSocketId& socket) {
    const bool listener = names_listener(socket);
    auto row = socket.local.v6 ? find_v6(socket, listener) : find_v4(socket, listener);
    if (!row) return {SocketOwner::unknown, "no such connection"};
    if (row->state == MIB_TCP_STATE_TIME_WAIT) return {SocketOwner::unknown, "connection already closed"};
    if (row->pid == 0 && under_wine()) return host_owner(socket);
    return owner_of_process(row->pid);
}

SocketOwnerAnswer process_owner(unsigned long pid) { return owner_of_process(static_cast<DWORD>(pid)); }

unsigned long this_process_id() { return GetCurrentProcessId(); }

}  // namespace orvyne
