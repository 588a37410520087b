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

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A loopback HTTP server: every request gets the answer `answer` makes.
// After each answer `after` (when given) learns the connection's number,
// counted from 0, and says whether the connection serves another request;
// one it declines is its to end.
class LoopbackServer {
public:
    using Answer = std::function<void(const Request&, Response&)>;
    using After = std::function<bool(int connection, tcp::socket&)>;

    LoopbackServer(asio::io_context& io, Answer answer, After after = {})
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          answer_(std::move(answer)),
          after_(std::move(after)) {
        accept();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    EndpointUrl url() const {
        return {"127.0.0.1", std::to_string(port()), "/mcp", "127.0.0.1:" + std::to_string(port())};
    }
    int connections = 0;

private:
    struct Conn {
        tcp::socket socket;
        int number;
        beast::flat_buffer buffer;
        Request req;
        Response res;
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            serve(std::make_shared<Conn>(Conn{std::move(s), connections++, {}, {}, {}}));
            accept();
        });
    }

    void serve(std::shared_ptr<Conn> c) {
        c->req = {};
        http::async_read(c->socket, c->buffer, c->req, [this, c](boost::system::error_code ec, std::size_t) {
            if (ec) return;
            c->res = {};
            c->res.version(11);
            answer_(c->req, c->res);
            c->res.prepare_payload();
            http::async_write(c->socket, c->res, [this, c](boost::system::error_code ec, std::size_t) {
                if (!ec && (!after_ || after_(c->number, c->socket))) serve(c);
            });
        });
    }

    tcp::acceptor acceptor_;
    Answer answer_;
    After after_;
};

TEST(StreamableHttpClient, EventStreamThatKeepsEndingIsReopenedSlowlyAndThenLeftClosed) {
    // A server asking for no delay at all, with streams that end at once and
    // bring nothing, and one whose events are empty too.
    for (const char* body : {"retry: 0\n\n", ": nothing\n\n"}) {
        asio::io_context io;
        // Every POST accepted with 202; every GET a whole, short event stream.
        std::vector<std::chrono::steady_clock::time_point> gets;
        LoopbackServer server(io, [&](const Request& req, Response& res) {
            if (req.method() == http::verb::get) {
                gets.push_back(std::chrono::steady_clock::now());
                res.result(200);
                res.set(http::field::content_type, "text/event-stream");
                res.body() = body;
            } else {
                res.result(202);
            }
            res.keep_alive(req.keep_alive());
        });
        HttpClientLimits limits;
        limits.reconnect_initial = std::chrono::milliseconds(1);
        auto client = std::make_shared<StreamableHttpClient>(io, server.url(), limits);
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
        ASSERT_EQ(gets.size(), 3u) << body;
        for (std::size_t i = 1; i < gets.size(); ++i)
            EXPECT_GE(gets[i] - gets[i - 1], std::chrono::milliseconds(250)) << body;
        client->close();
        safety.cancel();
        io.poll();
    }
}

TEST(StreamableHttpClient, KeptAliveConnectionEndedByTheServerIsReplacedUnnoticed) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        asio::io_context io;
        // Every request answered on a kept-alive connection; the first
        // connection ended right after its first answer, closed or reset, as
        // a restarted or dying service ends it.
        bool first_ended = false;
        LoopbackServer server(
            io,
            [](const Request& req, Response& res) {
                res.result(200);
                res.set(http::field::content_type, "application/json");
                auto id = ojson::parse(req.body())["id"];
                res.body() = ojson{{"jsonrpc", "2.0"}, {"id", id}, {"result", ojson::object()}}.dump();
                res.keep_alive(true);
            },
            [&](int connection, tcp::socket& socket) {
                if (connection != 0) return true;
                boost::system::error_code ignored;
                if (reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
                first_ended = true;
                return false;
            });
        auto client = std::make_shared<StreamableHttpClient>(io, server.url());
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
        while ((outcomes.empty() || !first_ended) && !gave_up) io.run_one();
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

namespace orvyne::service::bridge {
namespace {

// An endpoint that takes the request and never answers: the message fails
// with "no answer from the endpoint" once the answer time has passed, and its
// connection is closed (the endpoint sees the end of it).
TEST(StreamableHttpClient, RequestWithoutAnswerFailsAndItsConnectionCloses) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = acceptor.local_endpoint().port();
    tcp::socket accepted(io);
    std::array<char, 4096> buf{};
    bool peer_closed = false;
    std::function<void()> drain = [&] {
        accepted.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t) {
            if (ec) {
                peer_closed = true;
                return;
            }
            drain();
        });
    };
    acceptor.async_accept(accepted, [&](boost::system::error_code ec) {
        if (!ec) drain();
    });
    HttpClientLimits limits;
    limits.answer_timeout = std::chrono::milliseconds(100);
    auto client = std::make_shared<StreamableHttpClient>(
        io, EndpointUrl{"127.0.0.1", std::to_string(port), "/mcp", "127.0.0.1:" + std::to_string(port)}, limits);
    client->start([](const ojson&) {}, [](const std::string&) {});
    std::optional<Result<void>> outcome;
    client->send(ojson{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}},
                 [&](Result<void> delivered, StreamableHttpClient::Lost) { outcome = std::move(delivered); });
    asio::steady_timer safety(io, std::chrono::seconds(20));
    bool gave_up = false;
    safety.async_wait([&](boost::system::error_code ec) { gave_up = !ec; });
    while ((!outcome || !peer_closed) && !gave_up) io.run_one();
    ASSERT_FALSE(gave_up);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), "Error POSTing to endpoint: " + std::string(kNoAnswerText));
    EXPECT_TRUE(peer_closed);
    client->close();
}

}  // namespace
}  // namespace orvyne::service::bridge
