#include "service/endpoint/http_server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "service/endpoint/server_fixture.h"
#include "service/tools/tools.h"

namespace orvyne::service::endpoint {
namespace {

TEST(HttpServer, ServesAndClosesOnRequest) {
    Fixture f;
    auto got = f.exchange("GET /health HTTP/1.1\r\n" + f.host() + "Connection: close\r\n\r\n");
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find(R"({"ok":true,"extensionConnected":true,"browsers":[]})"), std::string::npos);
}

TEST(HttpServer, HeadAnswerHasNoBodySoTheNextAnswerStaysFramed) {
    Fixture f;
    auto got = f.exchange("HEAD /health HTTP/1.1\r\n" + f.host() + "\r\nGET /nowhere HTTP/1.1\r\n" + f.host() +
                          "Connection: close\r\n\r\n");
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Content-Length: 51\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("\"ok\""), std::string::npos) << got;
    EXPECT_NE(got.find("\r\n\r\nHTTP/1.1 404 Not Found\r\n"), std::string::npos) << got;
}

TEST(HttpServer, StalledHeadIsDropped) {
    Fixture f;
    // Half a head and nothing more: the connection is closed without answer.
    auto got = f.exchange("GET /hea");
    EXPECT_EQ(got, "");
}

TEST(HttpServer, StalledBodyIsDropped) {
    Fixture f;
    auto got = f.exchange("POST /update HTTP/1.1\r\n" + f.host() +
                          "Content-Type: application/json\r\nContent-Length: 50\r\n\r\n{\"da");
    EXPECT_EQ(got, "");
    EXPECT_TRUE(f.stored.empty());
}

TEST(HttpServer, BodyOverTheCapIs413) {
    Fixture f;
    auto got = f.exchange("POST /mcp HTTP/1.1\r\n" + f.host() + "Content-Length: " +
                          std::to_string(kMcpBodyLimit + 1) + "\r\n\r\n");
    EXPECT_EQ(got.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << got;
    // /update takes far more than /mcp: a large announced body is read, not refused.
    auto big = std::string("{\"data\":{\"tree\":[\"") + std::string(kMcpBodyLimit + 10, 'x') + "\"]}}";
    got = f.exchange("POST /update HTTP/1.1\r\n" + f.host() +
                     "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(big.size()) + "\r\n\r\n" + big);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.substr(0, 200);
    EXPECT_EQ(f.stored.size(), 1u);
}

TEST(HttpServer, HeadsThatAreNoHttpOrTooLargeGetAnAnswer) {
    auto fields = [](int n) {
        std::string h;
        for (int i = 0; i < n; ++i) h += "X-F" + std::to_string(i) + ": v\r\n";
        return h;
    };
    struct Case {
        const char* name;
        std::string head;  // after the request line and Host
        const char* status_line;
    };
    Fixture f;
    const Case cases[] = {
        {"bad field name", "Bad Field: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"bad content length", "Content-Length: 12x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"two content lengths", "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"head over the byte cap", "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"too many fields", fields(100) + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"many distinct names in little space", fields(5000) + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"as many fields as allowed", fields(98) + "Connection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
    };
    for (const auto& c : cases) {
        auto got = f.exchange("GET /health HTTP/1.1\r\n" + f.host() + c.head);
        EXPECT_EQ(got.rfind(c.status_line, 0), 0u) << c.name << ": " << got.substr(0, 200);
    }
    // A request line that is no HTTP at all.
    auto got = f.exchange("HELLO\r\n\r\n");
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got;
}

TEST(HttpServer, AnswersExpectContinueBeforeTheBodyIsSent) {
    Fixture f;
    tcp::socket s(f.io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.port));
    const std::string body = R"({"data":{"tree":[]},"browserId":"e"})";
    const std::string head = "POST /update HTTP/1.1\r\n" + f.host() +
                             "Content-Type: application/json\r\nExpect: 100-continue\r\nConnection: close\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    asio::async_write(s, asio::buffer(head), [](boost::system::error_code, std::size_t) {});
    // Like a careful client: the body goes out only after the interim answer.
    std::string got;
    std::array<char, 4096> buf{};
    bool sent_body = false, done = false;
    std::function<void()> read = [&] {
        s.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            got.append(buf.data(), n);
            if (!sent_body && got.find("\r\n\r\n") != std::string::npos) {
                sent_body = true;
                asio::async_write(s, asio::buffer(body), [](boost::system::error_code, std::size_t) {});
            }
            if (ec) {
                done = true;
                return;
            }
            read();
        });
    };
    read();
    asio::steady_timer safety(f.io, std::chrono::seconds(20));
    safety.async_wait([&](boost::system::error_code ec) {
        if (!ec) s.close();
    });
    while (!done) f.io.run_one();
    safety.cancel();
    f.io.poll();
    EXPECT_EQ(got.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << got;
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_EQ(std::get<0>(f.stored[0]), "e");
}

TEST(HttpServer, UpdateBodyCapIsTheFrameCap) {
    Fixture f;
    auto got = f.exchange("POST /update HTTP/1.1\r\n" + f.host() + "Content-Length: " +
                          std::to_string(kMaxFrameLength + 1) + "\r\n\r\n");
    EXPECT_EQ(got.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << got;
    EXPECT_NE(got.find(std::to_string(kMaxFrameLength) + " bytes"), std::string::npos) << got;
}

// A large tool answer goes out with its head in gather writes of its pieces,
// in as many calls as the socket needs: on a kept-alive connection the client
// reads well-framed answers one after the other, the same bytes as the tool
// gave. A search's answer is thousands of small pieces (copied together for
// the write, a window at a time) with larger runs of neighbouring tabs
// between them. With a smaller write step (a Windows socket's is 256 KiB)
// large pieces are cut across windows and runs of small ones end early; the
// same bytes arrive.
TEST(HttpServer, LargeAnswersInPiecesArriveWholeAndFramed) {
    std::vector<std::string> first_bodies;
    // 0: the system's own step.
    for (std::size_t step : {std::size_t{0}, std::size_t{4099}, std::size_t{65539}}) {
        SCOPED_TRACE(step);
        Fixture f;
        if (step) {
            ServerLimits limits;
            limits.write_step = step;
            f.restart_with(limits);
        }
        auto found = [](int i) { return i % 2 == 0 || (i >= 5000 && i < 5100); };
        std::string tree = "[";
        for (int i = 0; i < 20000; ++i)
            tree += (i ? "," : "") + std::string(R"({"type":"tab","id":"t)") + std::to_string(i) + R"(","title":")" +
                    (found(i) ? "found " : "") + R"(\"quoted\" \\ title","children":[]})";
        tree += "]";
        BrowserCacheEntry e;
        e.browserId = "b";
        e.browserBrand = "Brave";
        e.data = DataSnapshot::from_json({{"tree", ojson::parse(tree)}});
        f.cache.store(std::move(e));
        const std::string session = f.initialize();
        ASSERT_FALSE(session.empty());
        auto post = [&](int id, const char* call, bool last) {
            const std::string body =
                R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" + call + "}";
            return "POST /mcp HTTP/1.1\r\n" + f.host() +
                   "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                   "Mcp-Session-Id: " +
                   session + "\r\n" + (last ? "Connection: close\r\n" : "") +
                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        };
        const char* get_tree = R"({"name":"get_tree"})";
        const char* search = R"({"name":"search_tabs","arguments":{"query":"found"}})";
        // Requests at once: each is read only after the answer before it went out.
        std::string got = f.exchange(post(2, get_tree, false) + post(3, search, false) + post(4, get_tree, true));
        std::vector<std::string> bodies;
        for (int id : {2, 3, 4}) {
            SCOPED_TRACE(id);
            const auto head_end = got.find("\r\n\r\n");
            ASSERT_NE(head_end, std::string::npos);
            const std::string head = got.substr(0, head_end);
            EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
            const auto at = head.find("Content-Length: ");
            ASSERT_NE(at, std::string::npos) << head;
            const std::size_t length = std::stoul(head.substr(at + 16));
            ASSERT_GT(length, 512u * 1024);
            ASSERT_GE(got.size(), head_end + 4 + length);
            bodies.push_back(got.substr(head_end + 4, length));
            const auto answer = ojson::parse(bodies.back());
            got.erase(0, head_end + 4 + length);
            EXPECT_EQ(answer["id"], id);
            const auto text = ojson::parse(answer["result"]["content"][0]["text"].get<std::string>());
            if (id == 3) {
                ASSERT_EQ(text["results"].size(), 10050u);
                EXPECT_EQ(text["count"], 10050);
                std::size_t k = 0;
                for (int i = 0; i < 20000; ++i) {
                    if (!found(i)) continue;
                    ASSERT_EQ(text["results"][k]["id"], "t" + std::to_string(i)) << k;
                    ASSERT_EQ(text["results"][k++]["title"], "found \"quoted\" \\ title") << k;
                }
                continue;
            }
            EXPECT_EQ(text["tree"].size(), 20000u);
            EXPECT_EQ(text["tree"][19999]["title"], "\"quoted\" \\ title");
        }
        EXPECT_TRUE(got.empty()) << got.substr(0, 200);
        if (first_bodies.empty())
            first_bodies = bodies;
        else
            EXPECT_TRUE(bodies == first_bodies);
    }
}

TEST(HttpServer, StoppingClosesOpenConnectionsAndEndsTheirStreams) {
    Fixture f;
    const std::string session = f.initialize();
    auto connect = [&](tcp::socket& s, const std::string& request) {
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.port));
        asio::write(s, asio::buffer(request));
    };
    tcp::socket stream(f.io), idle(f.io);
    std::string stream_got, idle_got;
    connect(stream, "GET /mcp HTTP/1.1\r\n" + f.host() + "Accept: text/event-stream\r\nMcp-Session-Id: " + session +
                        "\r\n\r\n");
    ASSERT_FALSE(f.read_until(stream, stream_got, [&] { return stream_got.find("\r\n\r\n") != std::string::npos; }));
    EXPECT_EQ(stream_got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << stream_got;
    // A kept-alive connection between two requests.
    const std::string health = "GET /health HTTP/1.1\r\n" + f.host() + "\r\n";
    connect(idle, health);
    ASSERT_FALSE(f.read_until(idle, idle_got, [&] { return idle_got.find("\"browsers\":[]}") != std::string::npos; }));

    // Whoever owned the server lets go of it and of the endpoint: the
    // connections, still pending on the loop, are the last owners.
    f.server->stop();
    f.server.reset();
    f.endpoint.reset();
    EXPECT_NE(std::find(f.logs.begin(), f.logs.end(), "GET /mcp done"), f.logs.end());

    // The next request on the idle connection finds it closed, unanswered.
    idle_got.clear();
    boost::system::error_code ignored;
    asio::write(idle, asio::buffer(health), ignored);
    EXPECT_TRUE(f.read_until(idle, idle_got, [] { return false; }));
    EXPECT_EQ(idle_got, "");
    EXPECT_TRUE(f.read_until(stream, stream_got, [] { return false; }));
}

// The session ends while the head of its event stream is still being
// written: the last chunk follows the head instead of going out beside it
// (where assertions are on, Beast itself stops a second write on a stream).
TEST(HttpServer, AnEventStreamEndedWhileItsHeadIsWrittenEndsAfterTheHead) {
    Fixture f;
    const std::string session = f.initialize();
    tcp::socket s(f.io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.port));
    asio::write(s, asio::buffer("GET /mcp HTTP/1.1\r\n" + f.host() +
                                "Accept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n"));
    // One handler at a time, until the one that answered the GET: it started
    // the head's write, whose completion has not run yet.
    const auto answered = [&] {
        return std::any_of(f.logs.begin(), f.logs.end(),
                           [](const std::string& l) { return l.rfind("GET /mcp: ", 0) == 0; });
    };
    f.io.restart();
    while (!answered()) f.io.run_one();
    HttpRequest del;
    del.method = "DELETE";
    del.target = "/mcp";
    del.add_header("Host", "127.0.0.1:" + std::to_string(f.port));
    del.add_header("Mcp-Session-Id", session);
    EXPECT_EQ(f.endpoint->handle(del).status, 200u);

    std::string got;
    EXPECT_TRUE(f.read_until(s, got, [] { return false; }));
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n0\r\n\r\n")) << got;
}

// A head is enough to refuse most hostile requests: they are answered at
// once, before any body byte, so their bodies are never held. None of these
// clients sends the body it announces.
TEST(HttpServer, RequestsRefusedByTheirHeadAreAnsweredBeforeTheBody) {
    Fixture f;
    struct Case {
        const char* name;
        std::string head;
        const char* status_line;
    };
    const std::string length = "Content-Length: 1000000\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    const Case cases[] = {
        {"foreign Host", "POST /update HTTP/1.1\r\nHost: evil.example:80\r\n" + json + length,
         "HTTP/1.1 403 Forbidden\r\n"},
        {"foreign Origin", "POST /update HTTP/1.1\r\n" + f.host() + "Origin: http://evil.example\r\n" + json + length,
         "HTTP/1.1 403 Forbidden\r\n"},
        {"text to /update", "POST /update HTTP/1.1\r\n" + f.host() + "Content-Type: text/plain\r\n" + length,
         "HTTP/1.1 415 Unsupported Media Type\r\n"},
        {"foreign Host to /mcp", "POST /mcp HTTP/1.1\r\nHost: evil.example:80\r\n" + json + length,
         "HTTP/1.1 403 Forbidden\r\n"},
        {"GET /update", "GET /update HTTP/1.1\r\n" + f.host() + json + length, "HTTP/1.1 404 Not Found\r\n"},
        {"unknown route", "POST /elsewhere HTTP/1.1\r\n" + f.host() + json + length, "HTTP/1.1 404 Not Found\r\n"},
        {"chunked, foreign Host",
         "POST /update HTTP/1.1\r\nHost: evil.example:80\r\n" + json + "Transfer-Encoding: chunked\r\n",
         "HTTP/1.1 403 Forbidden\r\n"},
    };
    for (const auto& c : cases) {
        auto got = f.exchange(c.head + "\r\n");
        EXPECT_EQ(got.rfind(c.status_line, 0), 0u) << c.name << ": " << got.substr(0, 200);
    }
    EXPECT_TRUE(f.stored.empty());
}

// Bodies being read on all connections share one budget: while one client
// trickles a large body, the next one that would pass the budget gets 503
// before its body, and the budget is whole again once the first is read.
TEST(HttpServer, BodiesBeingReadShareOneBudget) {
    Fixture f;
    EndpointDeps d;
    d.store_snapshot = [&](const std::string& id, const std::string& brand, DataSnapshot data) {
        f.stored.emplace_back(id, brand, std::move(data));
    };
    d.diagnostic = [&](const std::string& l) { f.diags.push_back(l); };
    ServerLimits limits;
    limits.body_budget = 1000;
    f.server->stop();
    f.server_with(std::move(d), limits);

    const std::string body = R"({"data":{"tree":[]},"browserId":"a")" + std::string(700, ' ') + "}";
    const std::string head =
        "POST /update HTTP/1.1\r\n" + f.host() +
        "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    tcp::socket first(f.io);
    first.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.port));
    asio::write(first, asio::buffer(head + body.substr(0, 10)));
    // The second head arrives while the first body is being read.
    auto second = f.exchange(head + body);
    EXPECT_EQ(second.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << second.substr(0, 200);
    asio::write(first, asio::buffer(body.substr(10)));
    std::string got;
    f.read_until(first, got, [] { return false; });
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.substr(0, 200);
    auto third = f.exchange(head + body);
    EXPECT_EQ(third.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << third.substr(0, 200);
    EXPECT_EQ(f.stored.size(), 2u);
}

// Past the cap a new connection is closed at once, unanswered, and the
// refusals are reported in one line; a place that frees up is taken again.
TEST(HttpServer, ConnectionsAreCapped) {
    Fixture f;
    EndpointDeps d;
    d.diagnostic = [&](const std::string& l) { f.diags.push_back(l); };
    ServerLimits limits;
    limits.max_connections = 2;
    f.server->stop();
    f.server_with(std::move(d), limits);

    const std::string health = "GET /health HTTP/1.1\r\n" + f.host() + "\r\n";
    auto open = [&](tcp::socket& s) {
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.port));
        asio::write(s, asio::buffer(health));
        std::string got;
        return f.read_until(s, got, [&] { return got.find("\"browsers\":[]}") != std::string::npos; });
    };
    tcp::socket a(f.io), b(f.io), c(f.io), e(f.io);
    EXPECT_FALSE(open(a));
    EXPECT_FALSE(open(b));
    EXPECT_TRUE(open(c));  // closed without an answer
    EXPECT_TRUE(open(e));
    const auto refused = std::count_if(f.diags.begin(), f.diags.end(),
                                       [](const std::string& l) { return l.find("Refused") != std::string::npos; });
    EXPECT_EQ(refused, 1) << ::testing::PrintToString(f.diags);
    a.close();
    // The server learns that `a` is gone when it reads next: give it a turn.
    tcp::socket g(f.io);
    bool closed = true;
    for (int tries = 0; tries < 50 && closed; ++tries) {
        if (g.is_open()) g.close();
        asio::steady_timer pause(f.io, std::chrono::milliseconds(20));
        pause.async_wait([](boost::system::error_code) {});
        f.io.restart();
        f.io.run_one();
        closed = open(g);
    }
    EXPECT_FALSE(closed);
}

// The write limit counts from the last byte the client took: a client that
// reads a large answer slowly, but keeps reading, gets all of it.
TEST(HttpServer, SlowButSteadyReaderGetsTheWholeAnswer) {
    Fixture f;
    ServerLimits limits;
    // Room for a loaded machine (or Wine) to stall a pause by far more than
    // its length; the answer still takes over 20 reads, several limits long.
    limits.write = std::chrono::milliseconds(1000);
    f.restart_with(limits);
    std::string tree = "[";
    for (int i = 0; i < 60000; ++i)
        tree += (i ? "," : "") + std::string(R"({"type":"tab","id":"t)") + std::to_string(i) +
                R"(","title":"A page title of some length","children":[]})";
    tree += "]";
    BrowserCacheEntry e;
    e.browserId = "b";
    e.data = DataSnapshot::from_json({{"tree", ojson::parse(tree)}});
    f.cache.store(std::move(e));
    const std::string session = f.initialize();
    const std::string body = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_tree"}})";
    const std::string request = "POST /mcp HTTP/1.1\r\n" + f.host() +
                                "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                                "Mcp-Session-Id: " +
                                session + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    tcp::socket s(f.io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.port));
    asio::write(s, asio::buffer(request));
    // Small reads with pauses shorter than the limit; together far longer.
    std::string got;
    std::vector<char> buf(256 * 1024);
    bool done = false;
    asio::steady_timer pause(f.io);
    std::function<void()> read = [&] {
        s.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            got.append(buf.data(), n);
            if (ec) {
                done = true;
                return;
            }
            pause.expires_after(std::chrono::milliseconds(150));
            pause.async_wait([&](boost::system::error_code) { read(); });
        });
    };
    read();
    f.io.restart();
    while (!done) f.io.run_one();
    const auto head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << got.substr(0, 200);
    const auto at = got.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t length = std::stoul(got.substr(at + 16));
    ASSERT_GT(length, 2u * 1024 * 1024);
    EXPECT_EQ(got.size(), head_end + 4 + length);
}

TEST(HttpServer, ServesOnlyTheUsersOwnPrograms) {
    struct Case {
        SocketOwnerAnswer owner;
        bool served;
        const char* diag;  // the line for the first refusal
    };
    const Case cases[] = {
        {{SocketOwner::this_user, "uid 1000"}, true, nullptr},
        {{SocketOwner::other_user, "uid 65534"},
         false,
         "[orvyne-mcp] Refused a connection from another user's program (uid 65534)."},
        {{SocketOwner::unknown, "no such connection"},
         false,
         "[orvyne-mcp] Refused a connection whose program's user could not be found (no such connection)."},
    };
    for (const auto& c : cases) {
        OwnerTable table{c.owner, {}};
        Fixture f(table.lookup());
        const std::string update = R"({"data":{"tree":[]},"browserId":"b","browserBrand":"B"})";
        const std::string requests[] = {
            "GET /health HTTP/1.1\r\n" + f.host() + "Connection: close\r\n\r\n",
            "GET /debug HTTP/1.1\r\n" + f.host() + "Connection: close\r\n\r\n",
            "POST /mcp HTTP/1.1\r\n" + f.host() + "Content-Length: 2\r\nConnection: close\r\n\r\n{}",
            "POST /update HTTP/1.1\r\n" + f.host() + "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(update.size()) + "\r\nConnection: close\r\n\r\n" + update,
        };
        for (const auto& request : requests) {
            tcp::socket s(f.io);
            s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.port));
            const auto client_port = s.local_endpoint().port();
            asio::async_write(s, asio::buffer(request), [](boost::system::error_code, std::size_t) {});
            std::string got;
            f.read_until(s, got, [] { return false; });
            // The peer's own socket is the one asked about, not ours.
            ASSERT_FALSE(table.asked.empty());
            EXPECT_EQ(table.asked.back().local.port, client_port);
            EXPECT_EQ(table.asked.back().remote.port, f.port);
            if (c.served) {
                EXPECT_EQ(got.rfind("HTTP/1.1 ", 0), 0u) << got;
                EXPECT_NE(got.rfind("HTTP/1.1 403", 0), 0u) << got;
                continue;
            }
            EXPECT_EQ(got.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << request << got;
            EXPECT_NE(got.find("Content-Length: 0\r\n"), std::string::npos) << got;
            EXPECT_TRUE(got.ends_with("\r\n\r\n")) << got;
        }
        EXPECT_EQ(table.asked.size(), 4u);  // once per connection
        if (c.served) {
            EXPECT_EQ(f.stored.size(), 1u);
            EXPECT_EQ(f.diags, std::vector<std::string>{"[orvyne-mcp] Cache refreshed via /update from B."});
            continue;
        }
        // Nothing of a refused request was read: no request line, nothing stored.
        EXPECT_TRUE(f.logs.empty()) << f.logs.front();
        EXPECT_TRUE(f.stored.empty());
        // Four refusals of one peer within the minute: one line.
        EXPECT_EQ(f.diags, std::vector<std::string>{c.diag});
    }
}

TEST(HttpServer, EachRefusedPeerIsReportedOnce) {
    OwnerTable table{{SocketOwner::other_user, "uid 1"}, {}};
    Fixture f(table.lookup());
    for (const char* who : {"uid 1", "uid 2", "uid 1", "uid 2", "uid 3"}) {
        table.answer.who = who;
        f.exchange("GET /health HTTP/1.1\r\n" + f.host() + "Connection: close\r\n\r\n");
    }
    EXPECT_EQ(f.diags, (std::vector<std::string>{
                           "[orvyne-mcp] Refused a connection from another user's program (uid 1).",
                           "[orvyne-mcp] Refused a connection from another user's program (uid 2).",
                           "[orvyne-mcp] Refused a connection from another user's program (uid 3).",
                       }));
}

}  // namespace
}  // namespace orvyne::service::endpoint
