/*
 * Tests the search for the process that listens on a TCP port. listening_inode reads a kernel TCP
 * table given as text and returns the socket inode of the port's listening row. listening_process
 * then maps a real listening socket of this test process back to its pid and name. The second test
 * opens a loopback socket on a port the kernel chooses, looks the port up once while the socket is
 * listening and once after it is closed, and only then asserts on both results.
 */
#include "platform/posix/port_owner_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvyne::posix {
namespace {

// Only a listening row (state 0A) with the port counts; both tables share
// the layout, IPv6 addresses being longer.
TEST(ListeningInode, FindsTheListeningRowOfThePort) {
    // The port after the colon is hexadecimal (0050 is 80), the fourth column is the state, and
    // the inode is the tenth field of a row.
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:9125 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
        "   1: 0100007F:9125 0100007F:D2A0 01 00000000:00000000 00:00000000 00000000  1000        0 5555 1 0\n"
        "   2: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 777 1 0\n";
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000        0 99 1 0\n";
    // A missing inode means that no listening row for the port exists.
    struct Case {
        std::string table;
        unsigned short port;
        std::optional<unsigned long> inode;
    } cases[] = {
        {tcp, 37157, 4242},  // 0x9125; the established row after it is not a listener
        {tcp, 80, 777},         {tcp, 8080, std::nullopt},           {tcp6, 8080, 99},
        {"", 80, std::nullopt}, {"header only\n", 80, std::nullopt}, {"h\n   0: garbage\n", 80, std::nullopt},
    };
    // The empty table, the header alone and the garbled row all give nullopt, which shows that
    // rows that cannot be parsed are skipped.
    for (const auto& c : cases) EXPECT_EQ(listening_inode(c.table, c.port), c.inode) << c.port;
}

TEST(ListeningProcess, NamesThisProcessWhileItListensAndNothingAfter) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // addr is zeroed, so sin_port is 0 and bind lets the kernel choose a free port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(s, 1), 0);
    socklen_t len = sizeof addr;
    // getsockname reads back the port the kernel assigned to the socket.
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const unsigned short port = ntohs(addr.sin_port);

    auto owner = system_platform().listening_process(port);
    // The socket is closed before any ASSERT can return, so both lookups run and the socket never
    // outlives the test.
    close(s);
    auto gone = system_platform().listening_process(port);
    ASSERT_TRUE(owner.ok()) << owner.error();
    // The result is an outcome that holds an optional owner: the outer ok() means the lookup
    // worked, the inner value means a listener was found.
    ASSERT_TRUE(owner->has_value());
    ASSERT_TRUE((*owner)->pid.has_value());
    EXPECT_EQ(*(*owner)->pid, static_cast<unsigned long>(getpid()));
    // The expected name is the one this test executable runs under.
    EXPECT_EQ((*owner)->name, "common_tests");
    ASSERT_TRUE(gone.ok());
    // After the socket is closed, the same port yields a successful lookup with no owner.
    EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace orvyne::posix
