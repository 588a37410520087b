/*
 * Finds a socket's row in the text of a Linux /proc/net/tcp or tcp6 table. It formats the wanted
 * addresses the way the table prints them and compares strings, without parsing addresses back.
 * find_tcp_table_row relies on table_text for the exact, remote and wildcard forms, and on
 * names_listener to choose between an exact connection match and a listener search.
 */
#include "platform/proc_tcp_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace orvyne {

namespace {

// The address as the table prints it: each 32-bit word of the address as
// the machine holds it, in 8 hex digits, then ':' and the port.
std::string table_text(const TcpAddress& a) {
    char out[64];
    int at = 0;
    // IPv4 is one word and IPv6 four, so the text is 8 or 32 hex digits plus ':' and four port
    // digits, well within 64 bytes.
    const int words = a.v6 ? 4 : 1;
    for (int w = 0; w < words; ++w) {
        std::uint32_t v;
        std::memcpy(&v, &a.bytes[4 * w], 4);
        at += std::snprintf(out + at, sizeof out - at, "%08X", static_cast<unsigned>(v));
    }
    // The port is printed as a number, not from memory order: port 8080 is 1F90.
    std::snprintf(out + at, sizeof out - at, ":%04X", a.port);
    return out;
}

}  // namespace

bool names_listener(const TcpSocketId& s) {
    if (s.remote.port != 0) return false;
    for (unsigned char b : s.remote.bytes)
        if (b != 0) return false;
    return true;
}

TcpAddress v4_mapped(const TcpAddress& a) {
    TcpAddress m;
    m.v6 = true;
    m.port = a.port;
    m.bytes[10] = 0xff;
    m.bytes[11] = 0xff;
    std::memcpy(&m.bytes[12], a.bytes.data(), 4);
    return m;
}

std::optional<TcpTableRow> find_tcp_table_row(std::string_view text, const TcpSocketId& s) {
    const bool listener = names_listener(s);
    const std::string want_local = table_text(s.local);
    const std::string want_remote = table_text(s.remote);
    TcpAddress any = s.local;
    // Same family and port with all-zero bytes: the form a listener bound to every address takes.
    any.bytes.fill(0);
    const std::string wildcard = table_text(any);
    std::optional<TcpTableRow> on_wildcard;
    std::istringstream in{std::string(text)};
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, l, r, state, queues, timer, retransmits;
        unsigned uid = 0;
        // A line with fewer than eight fields, or with a non-numeric uid, is skipped.
        if (!(row >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid)) continue;
        // The state column is hexadecimal, so the listen state 10 appears as 0A.
        const int st = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
        if (listener) {
            if (st != kTcpStateListen) continue;
            if (l == want_local) return TcpTableRow{uid, st};
            // A later wildcard listener replaces an earlier one, while a listener on the exact
            // local address returns at once.
            if (l == wildcard) on_wildcard = TcpTableRow{uid, st};
            continue;
        }
        // A connection needs both ends to match; the state is not checked, so a closing connection
        // matches too.
        if (l == want_local && r == want_remote) return TcpTableRow{uid, st};
    }
    return on_wildcard;
}

}  // namespace orvyne
