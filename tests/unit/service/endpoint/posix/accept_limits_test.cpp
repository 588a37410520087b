// The accept loop when the process has no file handle left.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "service/endpoint/http_server.h"

namespace orvyne::service::endpoint {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Takes every free descriptor below a lowered limit, and gives them back.
class HandleHog {
public:
    HandleHog() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        if (low.rlim_cur > 512) low.rlim_cur = 512;
        setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held_.push_back(fd);
        }
    }
    ~HandleHog() { release(); }
    void release() {
        for (int fd : held_) ::close(fd);
        held_.clear();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define ORVYNE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVYNE_SANITIZED 1
#endif

TEST(HttpServerAccept, OutOfFileHandlesWaitsAndSaysSoOnce) {
#ifdef ORVYNE_SANITIZED
    // The sanitizers open a pipe to check memory they have not seen before;
    // with every handle taken they report false errors.
    GTEST_SKIP() << "needs file handles the sanitizers use";
#endif
    asio::io_context io;
    BrowserCache cache;
    std::vector<std::string> diags;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const unsigned short port = probe.local_endpoint().port();
    probe.close();
    EndpointDeps d;
    d.cache = &cache;
    d.diagnostic = [&](const std::string& l) { diags.push_back(l); };
    d.port = port;
    auto server = std::make_shared<HttpServer>(io, std::make_shared<Endpoint>(std::move(d)));
    ASSERT_FALSE(server->listen(port));
    server->start();

    tcp::socket client(io);
    client.open(tcp::v4());  // its descriptor is taken before the hog takes the rest
    asio::steady_timer safety(io);
    bool gave_up = false;
    auto run_until = [&](auto done) {
        safety.expires_after(std::chrono::seconds(20));
        safety.async_wait([&](boost::system::error_code ec) { gave_up = !ec; });
        while (!done() && !gave_up) io.run_one();
        safety.cancel();
    };

    {
        HandleHog hog;
        client.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                             [](boost::system::error_code) {});
        run_until([&] { return !diags.empty(); });
        ASSERT_FALSE(gave_up) << "no line about the failing accept";
        // Several back-off rounds later the line has not repeated.
        asio::steady_timer rounds(io, std::chrono::milliseconds(350));
        bool waited = false;
        rounds.async_wait([&](boost::system::error_code) { waited = true; });
        run_until([&] { return waited; });
        ASSERT_EQ(diags.size(), 1u);
        EXPECT_EQ(diags[0].rfind("[orvyne-mcp] Cannot accept connections: ", 0), 0u) << diags[0];
        EXPECT_NE(diags[0].find("retrying every 100 ms."), std::string::npos) << diags[0];
    }

    // With handles free again the waiting connection is served.
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    asio::async_write(client, asio::buffer(request), [](boost::system::error_code, std::size_t) {});
    std::string got;
    bool closed = false;
    asio::async_read(client, asio::dynamic_buffer(got), [&](boost::system::error_code, std::size_t) { closed = true; });
    run_until([&] { return closed; });
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_EQ(diags.back(), "[orvyne-mcp] Accepting connections again.");
    server->stop();
}

}  // namespace
}  // namespace orvyne::service::endpoint
