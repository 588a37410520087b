/*
 * Table-driven tests of parse_endpoint_url. Each Case gives a URL and whether it is accepted, and
 * for accepted URLs the expected host, port, request target and Host header. The accepted rows
 * show that the scheme matches case-insensitively, the port defaults to 80, and the query is kept
 * while the fragment is dropped. They also show that IPv6 brackets leave the host but stay in
 * host_header, and that an empty path becomes "/".
 */
#include "service/bridge/endpoint_url.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace orvyne::service::bridge {
namespace {

struct Case {
    const char* url;
    bool accepted;
    const char* host = "";
    const char* port = "";
    const char* target = "";
    const char* host_header = "";
    // Makes gtest name a failing parameter by its URL instead of dumping bytes.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.url << '"'; }
};

class EndpointUrlTable : public ::testing::TestWithParam<Case> {};

TEST_P(EndpointUrlTable, Parses) {
    const Case& c = GetParam();
    auto u = parse_endpoint_url(c.url);
    // On a mismatch the message shows the parsed host or the parser's error text.
    ASSERT_EQ(static_cast<bool>(u), c.accepted) << (u ? u->host : u.error());
    if (!u) return;
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->host_header, c.host_header);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointUrlTable,
    ::testing::Values(
        Case{"http://127.0.0.1:37421/mcp", true, "127.0.0.1", "37421", "/mcp", "127.0.0.1:37421"},
        Case{"http://localhost/mcp?x=1#frag", true, "localhost", "80", "/mcp?x=1", "localhost"},
        Case{"HTTP://[::1]:8080", true, "::1", "8080", "/", "[::1]:8080"},
        Case{"mcp", false},
        Case{"", false},
        Case{"127.0.0.1:37421/mcp", false},  // "127.0.0.1" is no scheme
        Case{"http://", false},
        Case{"http:/mcp", false},
        Case{"https://127.0.0.1/mcp", false},
        Case{"http://127.0.0.1:99999/mcp", false},
        Case{"http://exa mple/", false}));

}  // namespace
}  // namespace orvyne::service::bridge
