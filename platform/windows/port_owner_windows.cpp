// Which process listens on a TCP port: the owner column of the system's TCP
// tables, and the process list for its image name.
#include <iphlpapi.h>
#include <tlhelp32.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/windows/support_windows.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_platform.h"

namespace orvyne::win {

namespace {

// The listening rows of one address family's table; the owner of the row
// with the port, or nullopt.
template <class Table>
Result<std::optional<DWORD>> listener_of(ULONG family, unsigned short port) {
    std::vector<unsigned char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (rc == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size + 4096);
            continue;
        }
        if (rc != NO_ERROR) return fail(os_error_text(static_cast<int>(rc)));
        const auto* table = reinterpret_cast<const Table*>(buffer.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& row = table->table[i];
            if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port) return std::optional<DWORD>(row.dwOwningPid);
        }
        return std::optional<DWORD>();
    }
    return fail(os_error_text(ERROR_INSUFFICIENT_BUFFER));
}

std::string image_name_of(DWORD pid) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.ok()) return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == pid) return to_utf8(entry.szExeFile);
    return {};
}

}  // namespace

Result<std::optional<ProcessInfo>> WindowsPlatform::listening_process(unsigned short port) {
    auto owner = listener_of<MIB_TCPTABLE_OWNER_PID>(AF_INET, port);
    if (owner && !*owner) owner = listener_of<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port);
    if (!owner) return fail(owner.error());
    if (!*owner) return std::optional<ProcessInfo>();
    ProcessInfo info;
    // The system's idle process (0) stands for an owner that is not known.
    if (**owner != 0) {
        info.pid = **owner;
        info.name = image_name_of(**owner);
    }
    return std::optional<ProcessInfo>(std::move(info));
}

}  // namespace orvyne::win
