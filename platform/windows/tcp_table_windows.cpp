// The socket table on Windows: the system's TCP tables with the owning
// process of each socket (GetExtendedTcpTable), one per address family.
// Winsock first: the IP helper's declarations need its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "platform/tcp_table.h"

namespace orvyne {

namespace {

// Windows' state numbers (MIB_TCP_STATE, from 1) in the kernel numbering
// the rows use.
constexpr int kStates[] = {
    kTcpStateClose,        // closed
    kTcpStateListen,       // listen
    2,                     // SYN sent
    kTcpStateSynRecv,      // SYN received
    kTcpStateEstablished,  // established
    4,                     // FIN wait 1
    5,                     // FIN wait 2
    8,                     // close wait
    11,                    // closing
    9,                     // last ACK
    kTcpStateTimeWait,     // time wait
    kTcpStateClose,        // being deleted
};

int state_of(DWORD state) { return state >= 1 && state <= std::size(kStates) ? kStates[state - 1] : kTcpStateClose; }

unsigned short port_of(DWORD p) { return ntohs(static_cast<u_short>(p)); }

TcpAddress address_of(const void* bytes, bool v6, DWORD port) {
    TcpAddress a;
    a.v6 = v6;
    a.port = port_of(port);
    std::memcpy(a.bytes.data(), bytes, v6 ? 16 : 4);
    return a;
}

TcpTableRow row_of(const MIB_TCPROW_OWNER_PID& r) {
    TcpTableRow row;
    row.state = state_of(r.dwState);
    row.socket.local = address_of(&r.dwLocalAddr, false, r.dwLocalPort);
    row.socket.remote = address_of(&r.dwRemoteAddr, false, r.dwRemotePort);
    row.pid = r.dwOwningPid;
    return row;
}

TcpTableRow row_of(const MIB_TCP6ROW_OWNER_PID& r) {
    TcpTableRow row;
    row.state = state_of(r.dwState);
    row.socket.local = address_of(r.ucLocalAddr, true, r.dwLocalPort);
    row.socket.remote = address_of(r.ucRemoteAddr, true, r.dwRemotePort);
    row.pid = r.dwOwningPid;
    return row;
}

template <class Table>
std::vector<TcpTableRow> rows_of(const std::vector<unsigned char>& buffer) {
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    std::vector<TcpTableRow> rows;
    rows.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) rows.push_back(row_of(table->table[i]));
    return rows;
}

}  // namespace

Result<std::vector<TcpTableRow>> system_tcp_table(bool v6, bool listeners) {
    const ULONG family = v6 ? AF_INET6 : AF_INET;
    const TCP_TABLE_CLASS kind = listeners ? TCP_TABLE_OWNER_PID_LISTENER : TCP_TABLE_OWNER_PID_CONNECTIONS;
    // The table may grow between the size query and the read, so that is
    // tried a few times.
    std::vector<unsigned char> buffer(16 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, kind, 0);
        if (rc == ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(size + 4096);
            continue;
        }
        if (rc != NO_ERROR) return fail(os_error_text(static_cast<int>(rc)));
        return v6 ? rows_of<MIB_TCP6TABLE_OWNER_PID>(buffer) : rows_of<MIB_TCPTABLE_OWNER_PID>(buffer);
    }
    return fail(os_error_text(ERROR_INSUFFICIENT_BUFFER));
}

// Windows answers for one socket only by listing them all.
std::optional<TcpTableRow> system_tcp_socket(const TcpSocketId&) { return std::nullopt; }

}  // namespace orvyne
