#include "service/bridge/http_client.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

namespace orvyne::service::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A loopback server that accepts every POST with 202 and answers every GET
// with a whole, short event stream (a fixed body, then the end of it).
class StreamEndingServer {
public:
    StreamEndingServer(asio::io_context& io, std::string event_body)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), body_(std::move(event_body)) {
        accept();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    std::vector<std::chrono::steady_clock::time_point> gets;

private:
    struct Conn {
        tcp::socket socket;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::response<http::string_body> res;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            serve(std::make_shared<Conn>(Conn{std::move(s), {}, {}, {}}));
            accept();
        });
    }

    void serve(std::shared_ptr<Conn> c) {
        c->req = {};
        http::async_read(c->socket, c->buffer, c->req, [this, c](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            c->res = {};
            c->res.version(11);
            if (c->req.method() == http::verb::get) {
                gets.push_back(std::chrono::steady_clock::now());
                c->res.result(200);
                c->res.set(http::field::content_type, "text/event-stream");
                c->res.body() = body_;
            } else {
                c->res.result(202);
            }
            c->res.keep_alive(c->req.keep_alive());
            c->res.prepare_payload();
            http::async_write(c->socket, c->res, [this, c](boost::system::error_code ec, std::size_t) {
                if (!ec) serve(c);
            });
        });
    }

    tcp::acceptor acceptor_;
    std::string body_;
};

TEST(StreamableHttpClient, EventStreamThatKeepsEndingIsReopenedSlowlyAndThenLeftClosed) {
    // A server asking for no delay at all, with streams that end at once and
    // bring nothing, and one whose events are empty too.
    for (const char* body : {"retry: 0\n\n", ": nothing\n\n"}) {
        asio::io_context io;
        StreamEndingServer server(io, body);
        EndpointUrl url{"127.0.0.1", std::to_string(server.port()), "/mcp",
                        "127.0.0.1:" + std::to_string(server.port())};
        HttpClientLimits limits;
        limits.reconnect_initial = std::chrono::milliseconds(1);
        auto client = std::make_shared<StreamableHttpClient>(io, url, limits);
        std::vector<std::string> errors;
        client->start([](const ojson&) {}, [&](const std::string& e) { errors.push_back(e); });
        client->send(ojson{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                     [](Result<void>, StreamableHttpClient::Lost) {});

        asio::steady_timer safety(io, std::chrono::seconds(20));
        bool gave_up = false;
        safety.async_wait([&](boost::system::error_code ec) { gave_up = !ec; });
        while (errors.empty() && !gave_up) io.run_one();
        ASSERT_FALSE(gave_up) << body;
        EXPECT_EQ(errors, std::vector<std::string>{"Maximum reconnection attempts (2) exceeded."}) << body;
        // The first stream and two reopenings, each at least the floor apart.
        ASSERT_EQ(server.gets.size(), 3u) << body;
        for (std::size_t i = 1; i < server.gets.size(); ++i)
            EXPECT_GE(server.gets[i] - server.gets[i - 1], std::chrono::milliseconds(250)) << body;
        client->close();
        safety.cancel();
        io.poll();
    }
}

// A loopback server answering every POSTed request with a JSON answer on a
// kept-alive connection; the first connection is ended right after its
// first answer, closed or reset, as a restarted or dying service does.
class FirstConnectionEndingServer {
public:
    FirstConnectionEndingServer(asio::io_context& io, bool reset)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), reset_(reset) {
        accept();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    int connections = 0;
    bool first_ended = false;

private:
    struct Conn {
        tcp::socket socket;
        bool first;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::response<http::string_body> res;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            serve(std::make_shared<Conn>(Conn{std::move(s), connections++ == 0, {}, {}, {}}));
            accept();
        });
    }

    void serve(std::shared_ptr<Conn> c) {
        c->req = {};
        http::async_read(c->socket, c->buffer, c->req, [this, c](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            auto request = ojson::parse(c->req.body());
            c->res = {};
            c->res.version(11);
            c->res.result(200);
            c->res.set(http::field::content_type, "application/json");
            c->res.body() = ojson{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", ojson::object()}}.dump();
            c->res.keep_alive(true);
            c->res.prepare_payload();
            http::async_write(c->socket, c->res, [this, c](boost::system::error_code ec, std::size_t) {
                if (ec) return;
                if (!c->first) return serve(c);
                boost::system::error_code ignored;
                if (reset_) c->socket.set_option(asio::socket_base::linger(true, 0), ignored);
                c->socket.close(ignored);
                first_ended = true;
            });
        });
    }

    tcp::acceptor acceptor_;
    bool reset_;
};

TEST(StreamableHttpClient, KeptAliveConnectionEndedByTheServerIsReplacedUnnoticed) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        asio::io_context io;
        FirstConnectionEndingServer server(io, reset);
        EndpointUrl url{"127.0.0.1", std::to_string(server.port()), "/mcp",
                        "127.0.0.1:" + std::to_string(server.port())};
        auto client = std::make_shared<StreamableHttpClient>(io, url);
        std::vector<ojson> answers;
        std::vector<std::string> errors;
        client->start([&](const ojson& m) { answers.push_back(m); }, [&](const std::string& e) { errors.push_back(e); });

        asio::steady_timer safety(io, std::chrono::seconds(20));
        bool gave_up = false;
        safety.async_wait([&](boost::system::error_code ec) { gave_up = !ec; });
        std::vector<Result<void>> outcomes;
        auto ping = [&](int id) {
            client->send(ojson{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}},
                         [&](Result<void> delivered, StreamableHttpClient::Lost) { outcomes.push_back(delivered); });
        };
        ping(1);
        while ((outcomes.empty() || !server.first_ended) && !gave_up) io.run_one();
        // The end reaches the idle connection before the next request is
        // written on it.
        asio::steady_timer(io, std::chrono::milliseconds(100)).wait();
        ping(2);
        while (outcomes.size() < 2 && !gave_up) io.run_one();
        ASSERT_FALSE(gave_up);

        ASSERT_EQ(outcomes.size(), 2u);
        for (const auto& o : outcomes) EXPECT_TRUE(o.ok()) << o.error();
        EXPECT_EQ(errors, std::vector<std::string>{});
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[1]["id"], 2);
        EXPECT_EQ(server.connections, 2);
        client->close();
        safety.cancel();
        io.poll();
    }
}

}  // namespace
}  // namespace orvyne::service::bridge
