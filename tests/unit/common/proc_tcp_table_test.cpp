/*
 * Tests find_tcp_table_row, which takes the text of a kernel TCP table and a socket's local and
 * remote address and returns the owning uid and state of the row that matches both. When the
 * remote address is empty, the row that matches is the listener on the local port, and a listener
 * bound to the wildcard address matches a loopback lookup. The addresses in the tables are written
 * in little-endian order, so the test checks the machine's byte order first and skips on a
 * big-endian machine.
 */
#include "platform/proc_tcp_table.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

namespace orvyne {
namespace {

// The table prints each address word as the machine holds it: these rows
// are a little-endian machine's (x86, as both builds run).
constexpr const char* kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:922D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 101 1 0 100 0 0 10 0\n"
    "   1: 0100007F:922D 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 102 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:D431 0100007F:922D 01 00000000:00000000 00:00000000 00000000 65534        0 103 1 0 20 4 30 10 -1\n"
    "   3: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 104 1 0 100 0 0 10 0\n"
    "   4: 0100007F:1F90 0100007F:C000 06 00000000:00000000 03:00000F9E 00000000     0        0 0 3 0\n";

// IPv4-mapped IPv6 addresses, as a dual-stack socket shows them in the IPv6 table.
constexpr const char* kTable6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:D432 0000000000000000FFFF00000100007F:922D 01 00000000:00000000 "
    "00:00000000 00000000  4242        0 105 1 0 20 4 30 10 -1\n";

// Bytes 0 and 3 are set to 127 and 1, which gives the loopback address the table rows hold.
TcpAddress v4(unsigned short port) {
    TcpAddress a;
    a.bytes[0] = 127;
    a.bytes[3] = 1;
    a.port = port;
    return a;
}

TEST(TcpTable, FindsTheExactRowOrTheListenerThatWouldTakeIt) {
    // Copies the first byte of the integer 1 stored in memory; that byte is 1 only on a
    // little-endian machine.
    const bool little_endian = [] {
        std::uint32_t one = 1;
        unsigned char first;
        std::memcpy(&first, &one, 1);
        return first == 1;
    }();
    // On a big-endian machine the expected matches would be wrong, so the test is skipped instead
    // of failing.
    if (!little_endian) GTEST_SKIP() << "the fixture is a little-endian machine's table";
    struct Case {
        const char* name;
        const char* table;
        TcpSocketId socket;
        std::optional<TcpTableRow> want;
    };
    // A default TcpAddress stands for no remote end; it asks for the listener on the local port.
    const TcpAddress none{};
    // The client's end has local 54321 (D431) and remote 37421 (922D), so it matches row 2, which
    // has uid 65534 and state 01; a listener is state 0A, which is 10.
    const Case cases[] = {
        {"the client's end", kTable, {v4(54321), v4(37421)}, TcpTableRow{65534, 1}},
        {"the served end", kTable, {v4(37421), v4(54321)}, TcpTableRow{1000, 1}},
        {"the listener", kTable, {v4(37421), none}, TcpTableRow{1000, 10}},
        {"a wildcard listener", kTable, {v4(8080), none}, TcpTableRow{33, 10}},
        {"a connection closing", kTable, {v4(8080), v4(49152)}, TcpTableRow{0, 6}},
        {"no such connection", kTable, {v4(54321), v4(8080)}, std::nullopt},
        {"no listener", kTable, {v4(54321), none}, std::nullopt},
        {"a dual-stack socket", kTable6, {v4_mapped(v4(54322)), v4_mapped(v4(37421))}, TcpTableRow{4242, 1}},
        {"an empty table", "", {v4(54321), v4(37421)}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Every case runs against its own table text and keeps no state between calls.
        const auto got = find_tcp_table_row(c.table, c.socket);
        // Presence is compared first, so the dereferences below only run when both sides hold a
        // row.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->uid, c.want->uid) << c.name;
        EXPECT_EQ(got->state, c.want->state) << c.name;
    }
}

}  // namespace
}  // namespace orvyne
