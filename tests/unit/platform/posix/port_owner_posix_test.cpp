/*
 * Checks on POSIX that `listening_process` names this process, by pid and executable name, while a
 * loopback socket it bound is listening on a port the kernel chose. It also checks that the same
 * lookup finds no owner once that socket is closed.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace orvyne::posix {
namespace {

TEST(ListeningProcess, NamesThisProcessWhileItListensAndNothingAfter) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 is left in the address, so the kernel picks a free port; getsockname reads it back.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(s, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const unsigned short port = ntohs(addr.sin_port);

    auto owner = system_platform().listening_process(port);
    // Both lookups run before any assertion, so an early ASSERT return cannot skip the close and
    // leave the port listening.
    close(s);
    auto gone = system_platform().listening_process(port);
    ASSERT_TRUE(owner.ok()) << owner.error();
    ASSERT_TRUE(owner->has_value());
    ASSERT_TRUE((*owner)->pid.has_value());
    EXPECT_EQ(*(*owner)->pid, static_cast<unsigned long>(getpid()));
    // The name expected is this test executable's own name.
    EXPECT_EQ((*owner)->name, "platform_tests");
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace orvyne::posix
