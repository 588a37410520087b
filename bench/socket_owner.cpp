// The cost of the same-user check: one owner lookup per accepted
// connection. Looks up the far end of a loopback connection many times and
// prints microseconds per lookup, the median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/tcp_table.h"
#include "service/io/socket_owners.h"

int main() {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context io;
    // Port 0 lets the system choose a free loopback port. Connecting to local_endpoint then gives
    // a real connection, and its accepted side is the socket a server would check.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket served = acceptor.accept();
    // Without a far end nothing can be looked up, so the program stops with 1 before any timing.
    const auto peer = orvyne::service::far_end(served);
    if (!peer) {
        std::puts("same-user check: the connection has no far end");
        return 1;
    }
    // One lookup before timing supplies the owner and the who text printed in the result line.
    const auto first = orvyne::tcp_socket_owner(*peer);
    constexpr int kLookups = 2000;
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // Each run makes 2000 lookups and records microseconds per lookup; the results inside the
        // loop are discarded.
        for (int i = 0; i < kLookups; ++i) orvyne::tcp_socket_owner(*peer);
        runs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                       kLookups);
    }
    std::sort(runs.begin(), runs.end());
    // After sorting the five runs, runs[2] is their median.
    std::printf("same-user check per connection: %.1f us (one owner lookup; answer: %s, %s)\n", runs[runs.size() / 2],
                first.owner == orvyne::SocketOwner::this_user ? "this user" : "not this user", first.who.c_str());

    // Linux without sock_diag: the whole table is read and searched instead.
    if (std::ifstream("/proc/net/tcp")) {
        std::vector<double> table_runs;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            // Only 200 table reads per run. Each one opens and reads the whole file before
            // searching it for the same far end, and the total is divided by 200 to give
            // microseconds per lookup.
            for (int i = 0; i < kLookups / 10; ++i) {
                std::ifstream in("/proc/net/tcp");
                std::stringstream text;
                text << in.rdbuf();
                orvyne::find_tcp_table_row(text.str(), *peer);
            }
            table_runs.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                (kLookups / 10));
        }
        std::sort(table_runs.begin(), table_runs.end());
        std::printf("  the same from /proc/net/tcp (no netlink): %.1f us\n", table_runs[table_runs.size() / 2]);
    }
    return 0;
}
