/*
 * Tests the parsing of Linux-style TCP table text. `find_tcp_table_row` picks the row with a
 * socket's exact local and remote ends, or the listener that would take it, and reports that row's
 * uid and state. `find_listener_row` over `parse_proc_tcp_table` gives a listening socket's inode
 * for a port. The fixtures are literal table text, so no live sockets are needed. Their IPv4
 * address words are in host byte order, which is why the first test runs only on little-endian
 * machines.
 */
#include "platform/tcp_table.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

// Its one established row has v4-mapped loopback ends on ports D432 (54322) and 922D (37421), so a
// dual-stack socket must be matched through `v4_mapped` addresses.
constexpr const char* kTable6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:D432 0000000000000000FFFF00000100007F:922D 01 00000000:00000000 "
    "00:00000000 00000000  4242        0 105 1 0 20 4 30 10 -1\n";

TcpAddress v4(unsigned short port) {
    TcpAddress a;
    a.bytes[0] = 127;
    a.bytes[3] = 1;
    a.port = port;
    return a;
}

// What a case expects of the row found: its owner and its state.
struct Found {
    // The row's uid column, such as 1000 or 65534 in kTable.
    unsigned uid;
    // The st column read as hex: 1 is 01 (established), 10 is 0A (listening), 6 is the closing
    // row's 06.
    int state;
};

TEST(TcpTable, FindsTheExactRowOrTheListenerThatWouldTakeIt) {
    // Reads the first byte of a uint32 holding 1; it is 1 only when the low byte is stored first.
    const bool little_endian = [] {
        std::uint32_t one = 1;
        unsigned char first;
        std::memcpy(&first, &one, 1);
        return first == 1;
    }();
    // On a big-endian machine these words would decode to other addresses, so the cases could not
    // match.
    if (!little_endian) GTEST_SKIP() << "the fixture is a little-endian machine's table";
    struct Case {
        const char* name;
        const char* table;
        TcpSocketId socket;
        std::optional<Found> want;
    };
    // A socket with this empty remote end is looked up as a listener on its local port.
    const TcpAddress none{};
    // Traces: "the client's end" 54321→37421 is row 2 (uid 65534). "a wildcard listener" on 8080
    // (1F90) is row 3, bound to 00000000. "no such connection" has no exact row and no listener on
    // 54321, so nothing.
    const Case cases[] = {
        {"the client's end", kTable, {v4(54321), v4(37421)}, Found{65534, 1}},
        {"the served end", kTable, {v4(37421), v4(54321)}, Found{1000, 1}},
        {"the listener", kTable, {v4(37421), none}, Found{1000, 10}},
        {"a wildcard listener", kTable, {v4(8080), none}, Found{33, 10}},
        {"a connection closing", kTable, {v4(8080), v4(49152)}, Found{0, 6}},
        {"no such connection", kTable, {v4(54321), v4(8080)}, std::nullopt},
        {"no listener", kTable, {v4(54321), none}, std::nullopt},
        {"a dual-stack socket", kTable6, {v4_mapped(v4(54322)), v4_mapped(v4(37421))}, Found{4242, 1}},
        {"an empty table", "", {v4(54321), v4(37421)}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = find_tcp_table_row(c.table, c.socket);
        // ASSERT ends the loop on a presence mismatch, so c.want is never dereferenced when it is
        // empty.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->uid, c.want->uid) << c.name;
        EXPECT_EQ(got->state, c.want->state) << c.name;
    }
}

// The listening socket's inode on the port, as Platform::listening_process
// finds it in one table's text.
std::optional<unsigned long> listening_inode(std::string_view table, unsigned short port) {
    // Parses every row of the text, then keeps only the listening row on the port; no such row
    // gives nullopt.
    const auto row = find_listener_row(parse_proc_tcp_table(table), port);
    if (!row) return std::nullopt;
    return row->inode;
}

// Only a listening row (state 0A) with the port counts; both tables share
// the layout, IPv6 addresses being longer.
TEST(ListeningInode, FindsTheListeningRowOfThePort) {
    // Rows 0 and 1 share port 9125 (37157), but only row 0 is 0A; row 2 listens on 0050 (80) with
    // inode 777.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:9125 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
        "   1: 0100007F:9125 0100007F:D2A0 01 00000000:00000000 00:00000000 00000000  1000        0 5555 1 0\n"
        "   2: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 0\n";
    // The IPv6 listener on 1F90 (8080) has inode 99, while tcp has no 8080 listener at all.
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000        0 99 1 0\n";
    struct Case {
        std::string table;
        unsigned short port;
        std::optional<unsigned long> inode;
    } cases[] = {
        {tcp, 37157, 4242},  // 0x9125; the established row after it is not a listener
        {tcp, 80, 777},         {tcp, 8080, std::nullopt},           {tcp6, 8080, 99},
        {"", 80, std::nullopt}, {"header only\n", 80, std::nullopt}, {"h\n   0: garbage\n", 80, std::nullopt},
    };
    // Empty text, a header alone and an unparseable row all give nullopt rather than a stray
    // inode.
    for (const auto& c : cases) EXPECT_EQ(listening_inode(c.table, c.port), c.inode) << c.port;
}

}  // namespace
}  // namespace orvyne
