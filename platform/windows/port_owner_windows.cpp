// Which process holds a socket: the owner the TCP table names, and the
// process list for its image name.
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <tlhelp32.h>

#include "platform/tcp_table.h"
#include "platform/windows/support_windows.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_platform.h"

namespace orvyne {

std::optional<unsigned long> holder_process(const TcpTableRow& row) {
    // The system's idle process (0) stands for an owner that is not known.
    if (row.pid == 0) return std::nullopt;
    return row.pid;
}

std::string process_name(unsigned long pid) {
    win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.ok()) return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == pid) return win::to_utf8(entry.szExeFile);
    return {};
}

Result<std::optional<ProcessInfo>> win::WindowsPlatform::listening_process(unsigned short port) {
    return tcp_listener_process(port);
}

}  // namespace orvyne
