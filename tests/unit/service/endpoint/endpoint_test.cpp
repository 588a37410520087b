/*
 * Exercises Endpoint, the local HTTP front that routes /health, /debug, /update and /mcp. The
 * tests cover Host and Origin checks, content-type rules, MCP session creation,
 * least-recently-used eviction, idle closing, request logging with redaction, and the ring of
 * recent requests. Harness connects EndpointDeps to a BrowserCache, to vectors that collect log
 * lines, diagnostics and stored snapshots, and to a fixed clock. Tests call handle for synchronous
 * answers. They call handle_async with a defer hook that only queues work, then run the queued
 * turns themselves so they can check the endpoint between turns.
 */
#include "service/endpoint/endpoint.h"

#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "service/endpoint/mcp_post_headers.h"
#include "service/tools/tools.h"

namespace orvyne::service::endpoint {
namespace {

using post_support::kAccept;

// Gives each test a fresh endpoint whose dependencies record everything: stored snapshots, log
// lines and diagnostics. Setting throw_on_create makes creating the next session's server throw.
struct Harness {
    BrowserCache cache;
    std::vector<std::string> logs;
    std::vector<std::string> diags;
    std::vector<std::tuple<std::string, std::string, DataSnapshot>> stored;
    bool throw_on_create = false;
    std::unique_ptr<Endpoint> ep;

    Harness() {
        EndpointDeps d;
        d.cache = &cache;
        d.extension_connected = [] { return true; };
        d.store_snapshot = [this](const std::string& id, const std::string& brand, DataSnapshot data) {
            stored.emplace_back(id, brand, std::move(data));
        };
        d.create_server = [this]() -> std::unique_ptr<mcp::McpServer> {
            if (throw_on_create) throw std::runtime_error("no server today");
            return tools::createMcpServer(cache);
        };
        d.write_log = [this](const std::string& l) { logs.push_back(l); };
        d.diagnostic = [this](const std::string& l) { diags.push_back(l); };
        // A fixed wall clock makes dataAge in /health and the time stamps in the ring predictable.
        d.now_ms = [] { return std::int64_t{1714564800123}; };
        ep = std::make_unique<Endpoint>(std::move(d));
    }

    static HttpRequest req(std::string method, std::string target,
                           std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
        HttpRequest r;
        r.method = std::move(method);
        r.target = std::move(target);
        // Every request starts with the accepted Host value in headers[0]. A Host given by the
        // test overwrites that entry instead of adding a second Host header.
        r.add_header("Host", "127.0.0.1:37421");
        for (auto& [n, v] : headers) {
            if (n == "Host") {
                r.headers[0].second = v;
                continue;
            }
            r.add_header(n, v);
        }
        r.body = std::move(body);
        return r;
    }

    static HttpRequest post(std::string body, std::optional<std::string> session = std::nullopt,
                            std::vector<std::pair<std::string, std::string>> extra = {}) {
        // As the ring test shows, the built request carries accept kAccept and content-type
        // application/json, followed by any extra headers.
        return req("POST", "/mcp", post_support::mcp_post_headers(session, extra), std::move(body));
    }

    HttpResponse handle(const HttpRequest& r) { return ep->handle(r); }

    std::string initialize() {
        auto r = handle(post(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
        EXPECT_EQ(r.status, 200u) << r.body;
        // The session id comes back in the mcp-session-id response header. An empty string means
        // no session opened, which the status check above reports.
        return r.header("mcp-session-id").value_or("");
    }

    bool logged(const std::string& line) const {
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
};

ojson body_of(const HttpResponse& r) { return ojson::parse(r.body); }

// Each refusal checked here is a JSON-RPC error with code -32000 and a null id. It is compared as
// dumped text against the expected object.
void expect_rpc_error(const HttpResponse& r, unsigned status, const std::string& message) {
    EXPECT_EQ(r.status, status) << r.body;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
    auto b = body_of(r);
    EXPECT_EQ(b.dump(), ojson({{"jsonrpc", "2.0"}, {"error", {{"code", -32000}, {"message", message}}}, {"id", nullptr}})
                            .dump());
}

// Routes must match the whole target: a query string or a trailing slash misses. An unknown route,
// or a wrong method on /update, answers 404 with an empty body. /health answers DELETE as well as
// GET.
TEST(Endpoint, RoutesMatchTheWholeTarget) {
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
    } cases[] = {
        {"GET", "/health", 200},   {"DELETE", "/health", 200}, {"GET", "/debug", 200},
        {"GET", "/mcp?x=1", 404},  {"GET", "/update", 404},    {"PUT", "/update", 404},
        {"GET", "/", 404},         {"GET", "/health/", 404},   {"POST", "/update?x", 404},
    };
    // One harness serves every case, since routing keeps no state between requests.
    Harness h;
    for (const auto& c : cases) {
        auto r = h.handle(Harness::req(c.method, c.target));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        if (c.status == 404) {
            EXPECT_EQ(r.body, "") << c.target;
        }
    }
}

TEST(Endpoint, HealthRightAfterStart) {
    Harness h;
    auto r = h.handle(Harness::req("GET", "/health"));
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
    // With nothing cached, browsers is an empty list. extensionConnected comes from the
    // dependency, which returns true here.
    EXPECT_EQ(r.body, R"({"ok":true,"extensionConnected":true,"browsers":[]})");

    BrowserCacheEntry e;
    e.browserId = "abc";
    e.browserBrand = "Chrome";
    e.updatedAt = 1714564800000;
    h.cache.store(e);
    // dataAge is now_ms minus updatedAt, and the fixed clock is 123 ms past the stored updatedAt.
    EXPECT_EQ(h.handle(Harness::req("GET", "/health")).body,
              R"({"ok":true,"extensionConnected":true,"browsers":[{"browserBrand":"Chrome","browserId":"abc","dataAge":123}]})");
}

// The wall clock dates the data; setting it back makes the data look as
// fresh as can be, never younger than new. Setting it forward closes no
// session: idle time is steady time.
TEST(Endpoint, WallClockJumpsNeitherAgeNorReviveAnything) {
    std::int64_t wall = 1714564800000, steady = 5000;
    BrowserCache cache;
    EndpointDeps d;
    d.cache = &cache;
    d.create_server = tools::mcp_server_factory(cache);
    d.now_ms = [&] { return wall; };
    d.steady_ms = [&] { return steady; };
    // One hour of idle time, 3600000 ms, so the steady second that passes later is far from the
    // limit.
    d.sessions.idle_ms = 60 * 60 * 1000;
    Endpoint ep(std::move(d));
    BrowserCacheEntry e;
    e.browserId = "abc";
    e.updatedAt = wall;
    cache.store(e);
    auto age = [&] {
        return ojson::parse(ep.handle(Harness::req("GET", "/health")).body)["browsers"][0]["dataAge"]
            .get<std::int64_t>();
    };
    struct Jump {
        std::int64_t wall_ms;
        std::int64_t age;
    } jumps[] = {{1500, 1500}, {-3 * 3600 * 1000, 0}, {0, 0}};
    for (const auto& j : jumps) {
        wall = e.updatedAt + j.wall_ms;
        EXPECT_EQ(age(), j.age) << j.wall_ms;
    }

    auto init = ep.handle(Harness::post(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
    const auto id = init.header("mcp-session-id").value_or("");
    // Two hours pass on the wall clock but only 1000 ms of steady time, so the session is still
    // open and the ping answers 200.
    wall += 2 * 3600 * 1000;
    steady += 1000;
    EXPECT_EQ(ep.handle(Harness::post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", id)).status, 200u);
}

// What the server may refuse from a head alone, before any body byte: only
// what the whole request would be refused for too.
TEST(Endpoint, JudgesAHeadLikeTheWholeRequest) {
    struct Case {
        const char* method;
        const char* target;
        std::vector<std::pair<std::string, std::string>> headers;
        // refused: the status judge_head returns from the head alone, or nullopt when the head
        // gives no reason to refuse.
        std::optional<unsigned> refused;
    } cases[] = {
        {"POST", "/update", {{"Content-Type", "application/json"}}, std::nullopt},
        {"POST", "/update", {{"Content-Type", "text/plain"}}, 415},
        {"POST", "/update", {{"Host", "evil.example:37421"}, {"Content-Type", "application/json"}}, 403},
        {"POST", "/update", {{"Origin", "http://evil.example"}, {"Content-Type", "application/json"}}, 403},
        {"PUT", "/update", {{"Content-Type", "application/json"}}, 404},
        {"POST", "/mcp", {{"Content-Type", "application/json"}}, std::nullopt},
        {"POST", "/mcp", {{"Content-Type", "text/plain;charset=utf-8"}}, std::nullopt},
        {"POST", "/mcp", {{"Host", "evil.example:37421"}}, 403},
        {"DELETE", "/mcp", {}, std::nullopt},
        {"POST", "/health", {}, std::nullopt},
        {"POST", "/other", {{"Content-Type", "application/json"}}, 404},
    };
    Harness h;
    for (const auto& c : cases) {
        const auto r = Harness::req(c.method, c.target, c.headers);
        // judge_head sees only the method, target and headers. The cases show that only /update is
        // refused from the head for its content type, while /mcp with text/plain passes.
        const auto judged = h.ep->judge_head(r);
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        ASSERT_EQ(judged.has_value(), c.refused.has_value());
        if (!judged) continue;
        EXPECT_EQ(judged->status, *c.refused);
        // The whole request, body and all, is refused too.
        auto whole = r;
        whole.body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
        // Each refused head, sent again with a JSON-RPC body, must still fail with 400 or above.
        // So judging early never refuses a request the full handler would accept.
        EXPECT_GE(h.handle(whole).status, 400u);
    }
}

TEST(Endpoint, RefusesForeignHostAndOrigin) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool refused;
        const char* message;
    } cases[] = {
        {{{"Host", "evil.example.com"}}, true, "Invalid Host header: evil.example.com"},
        {{{"Host", "127.0.0.1:80"}}, true, "Invalid Host header: 127.0.0.1:80"},
        {{{"Host", ""}}, true, "Invalid Host header: "},
        {{{"Host", "localhost:37421"}}, false, ""},
        {{{"Host", "LOCALHOST:37421"}}, false, ""},
        {{{"Origin", "http://evil.example.com"}}, true, "Invalid Origin header: http://evil.example.com"},
        {{{"Origin", "null"}}, true, "Invalid Origin header: null"},
        {{{"Origin", "http://localhost:37421"}}, false, ""},
        {{{"Origin", "http://127.0.0.1:37421"}}, false, ""},
    };
    for (const char* target : {"/health", "/update", "/mcp", "/nowhere"}) {
        for (const auto& c : cases) {
            Harness h;
            auto r = h.handle(Harness::req("POST", target, c.headers, "{}"));
            if (c.refused) {
                expect_rpc_error(r, 403, c.message);
            } else {
                // A passing case only has to avoid 403; the route itself may still answer 404 or
                // another status.
                EXPECT_NE(r.status, 403u) << target << " " << c.headers[0].second;
            }
        }
    }
    // No Host header at all.
    Harness h;
    HttpRequest bare;
    bare.method = "GET";
    bare.target = "/health";
    // A request with no Host header at all is refused like one with an empty Host.
    expect_rpc_error(h.handle(bare), 403, "Invalid Host header: ");
}

TEST(Endpoint, UpdateRoute) {
    Harness h;
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
    EXPECT_EQ(h.handle(Harness::req("POST", "/update", json_type, "{}")).status, 200u);
    EXPECT_EQ(h.handle(Harness::req("POST", "/update", json_type, "[1,2]")).status, 200u);
    EXPECT_EQ(h.handle(Harness::req("POST", "/update", json_type, R"({"data":0})")).status, 200u);
    // A body that is valid JSON but has no data.tree is answered 200 and stores nothing.
    EXPECT_TRUE(h.stored.empty());
    const std::string too_deep = R"({"data":{"tree":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    // An empty body, text that is not JSON, the literal null, an unfinished object, and nesting
    // far past the parser's depth limit are each answered 400 with an empty body. None of them
    // writes a diagnostic.
    for (const std::string& bad : {std::string(""), std::string("not json"), std::string("null"), std::string("{"), too_deep}) {
        auto r = h.handle(Harness::req("POST", "/update", json_type, bad));
        EXPECT_EQ(r.status, 400u) << bad.substr(0, 40);
        EXPECT_EQ(r.body, "");
    }
    EXPECT_TRUE(h.diags.empty());

    auto r = h.handle(Harness::req("POST", "/update", {{"Content-Type", "Application/JSON; charset=utf-8"}},
                                   R"({"data":{"tree":[]},"browserId":"","browserBrand":null})"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "");
    ASSERT_EQ(h.stored.size(), 1u);
    // An empty browserId and a null browserBrand are stored as unknown and Unknown. The content
    // type matches in any letter case and with a charset parameter.
    EXPECT_EQ(std::get<0>(h.stored[0]), "unknown");
    EXPECT_EQ(std::get<1>(h.stored[0]), "Unknown");
    EXPECT_EQ(std::get<2>(h.stored[0]).tree_view(true), "[]");
    EXPECT_EQ(h.diags, std::vector<std::string>{"[orvyne-mcp] Cache refreshed via /update from Unknown."});
    // The update route leaves no trace in the ring or the log file.
    EXPECT_TRUE(h.logs.empty());
    EXPECT_EQ(body_of(h.handle(Harness::req("GET", "/debug")))["recentRequests"].size(), 0u);
}

TEST(Endpoint, UpdateWantsJsonContentType) {
    // What a web page can send without asking the server first.
    const char* body = R"({"data":{"tree":[]},"browserId":"b"})";
    // A missing type, the form and multipart types, text/plain, and a type that merely begins with
    // application/json are all answered 415 before anything is stored.
    for (const char* type : {"", "text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x",
                             "application/jsonx"}) {
        Harness h;
        std::vector<std::pair<std::string, std::string>> headers;
        if (*type) headers.emplace_back("Content-Type", type);
        auto r = h.handle(Harness::req("POST", "/update", headers, body));
        EXPECT_EQ(r.status, 415u) << type;
        EXPECT_EQ(r.body, "");
        EXPECT_TRUE(h.stored.empty()) << type;
    }
}

TEST(Endpoint, HalfASurrogatePairInABodyBecomesReplacementCharacter) {
    Harness h;
    auto r = h.handle(Harness::post(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t\ud83d","version":"1"}}})"));
    EXPECT_EQ(r.status, 200u) << r.body;
    auto recent = body_of(h.handle(Harness::req("GET", "/debug")))["recentRequests"];
    ASSERT_EQ(recent.size(), 1u);
    // The ring shows the body as received.
    EXPECT_NE(recent[0]["body"].get<std::string>().find(R"("name":"t\ud83d")"), std::string::npos);

    auto u = h.handle(Harness::req("POST", "/update", {{"Content-Type", "application/json"}},
                                   R"({"data":{"tree":[{"title":"\ude00!"}]},"browserId":"b"})"));
    EXPECT_EQ(u.status, 200u);
    ASSERT_EQ(h.stored.size(), 1u);
    EXPECT_EQ(std::get<2>(h.stored[0]).tree_view(true), "[{\\\"title\\\":\\\"\xEF\xBF\xBD!\\\",\\\"children\\\":[]}]");
}

TEST(Endpoint, SessionTableIsBounded) {
    // A clock the test moves, and a small cap.
    std::int64_t clock = 1000;
    BrowserCache cache;
    std::vector<std::string> logs;
    EndpointDeps d;
    d.cache = &cache;
    d.create_server = tools::mcp_server_factory(cache);
    d.write_log = [&](const std::string& l) { logs.push_back(l); };
    d.steady_ms = [&] { return clock; };
    d.sessions.max_sessions = 3;
    // Sessions idle for 60000 ms of steady time are closed; the cap is 3 sessions.
    d.sessions.idle_ms = 60000;
    Endpoint ep(std::move(d));
    auto init = [&] {
        auto r = ep.handle(Harness::post(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
        EXPECT_EQ(r.status, 200u);
        return r.header("mcp-session-id").value_or("");
    };
    auto ping = [&](const std::string& id) {
        return ep.handle(Harness::post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})", id)).status;
    };

    // Past the cap the least recently used goes, not the oldest created.
    std::string a = init(), b = init(), c = init();
    EXPECT_EQ(ping(a), 200u);
    // With a, b and c open and a just pinged, b is the least recently used, so opening e closes b.
    std::string e = init();
    EXPECT_EQ(ep.session_count(), 3u);
    EXPECT_EQ(ping(b), 404u);
    EXPECT_EQ(ping(a), 200u);
    EXPECT_EQ(ping(c), 200u);
    EXPECT_EQ(ping(e), 200u);
    EXPECT_NE(std::find(logs.begin(), logs.end(), "MCP session closed: " + b), logs.end());

    // Idle for the limit: closed on the next use of the table. A session with
    // an open event stream is in use however long it is quiet.
    auto stream = ep.handle(Harness::req("GET", "/mcp", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", c}}));
    ASSERT_EQ(stream.status, 200u);
    // At +30 s e is pinged. At +60 s a has been idle the full 60000 ms and closes on this use of
    // the table, while e, idle only 30 s, stays.
    clock += 30000;
    EXPECT_EQ(ping(e), 200u);
    clock += 30000;
    EXPECT_EQ(ping(a), 404u);
    EXPECT_EQ(ping(e), 200u);
    EXPECT_EQ(ep.session_count(), 2u);
    // 600 s later c still answers because its stream is open. e has been idle past the limit and
    // goes, leaving one session.
    clock += 600000;
    EXPECT_EQ(ping(c), 200u);
    EXPECT_EQ(ping(e), 404u);
    EXPECT_EQ(ep.session_count(), 1u);
}

// A batch runs one member per turn of the event loop: other requests are
// answered between its members.
TEST(Endpoint, BatchMembersYieldToTheLoop) {
    BrowserCache cache;
    std::vector<std::function<void()>> turns;
    EndpointDeps d;
    d.cache = &cache;
    d.create_server = tools::mcp_server_factory(cache);
    // defer queues work instead of running it. The loop below runs one turn at a time and checks
    // between turns that no answer has gone out yet and that /health is still served.
    d.defer = [&](std::function<void()> f) { turns.push_back(std::move(f)); };
    Endpoint ep(std::move(d));
    auto init = ep.handle(Harness::post(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
    const auto sid = init.header("mcp-session-id").value_or("");
    std::string body = "[";
    for (int i = 0; i < 5; ++i)
        body +=
            std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + i) + R"(,"method":"ping"})";
    body += "]";
    std::optional<HttpResponse> answer;
    ep.handle_async(Harness::post(body, sid), [&](HttpResponse r) { answer = std::move(r); });
    std::size_t ran = 0;
    while (ran < turns.size()) {
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(ep.handle(Harness::req("GET", "/health")).status, 200u);
        auto turn = std::move(turns[ran++]);
        turn();
    }
    // Five members take four deferred turns, so one member runs within handle_async itself.
    EXPECT_EQ(ran, 4u);
    ASSERT_TRUE(answer.has_value());
    const auto answers = ojson::parse(answer->body);
    ASSERT_EQ(answers.size(), 5u);
    // Answers come back in member order, so the fifth has id 14.
    EXPECT_EQ(answers[4]["id"], 14);
}

// A large /update body is read a slice per turn of the loop: the answer and
// the store come only once every slice has had its turn, and a body that
// turns out broken at its end stores nothing.
TEST(Endpoint, UpdateBodyIsReadSliceBySlice) {
    std::string tree = "[";
    for (int i = 0; i < 30000; ++i)
        tree += (i ? "," : "") + std::string(R"({"type":"tab","id":"t)") + std::to_string(i) +
                R"(","title":"Some page title to fill the body","children":[]})";
    tree += "]";
    const std::string good = R"({"data":{"tree":)" + tree + R"(},"browserId":"b","browserBrand":"Brave"})";
    // 2u << 20 is 2 MiB, and the body must be larger than that.
    ASSERT_GT(good.size(), 2u << 20);
    struct Case {
        std::string body;
        unsigned status;
        bool stored;
    } cases[] = {{good, 200, true}, {good.substr(0, good.size() - 1), 400, false}, {good + "x", 400, false}};
    for (auto& c : cases) {
        Harness h;
        std::vector<std::function<void()>> turns;
        EndpointDeps d;
        d.store_snapshot = [&](const std::string& id, const std::string& brand, DataSnapshot data) {
            h.stored.emplace_back(id, brand, std::move(data));
        };
        d.defer = [&](std::function<void()> f) { turns.push_back(std::move(f)); };
        Endpoint ep(std::move(d));
        std::optional<HttpResponse> answer;
        // This harness's own endpoint is not used. A second Endpoint gets this deps, whose
        // store_snapshot records into h.stored.
        ep.handle_async(Harness::req("POST", "/update", {{"Content-Type", "application/json"}}, c.body),
                        [&](HttpResponse r) { answer = std::move(r); });
        std::size_t ran = 0;
        while (ran < turns.size()) {
            EXPECT_FALSE(answer.has_value());
            auto turn = std::move(turns[ran++]);
            turn();
        }
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, c.status);
        // At least one turn per whole MiB: size >> 20 divides by 1048576, giving 2 for a body just
        // over 2 MiB.
        EXPECT_GE(ran, c.body.size() >> 20);
        ASSERT_EQ(h.stored.size(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(std::get<1>(h.stored[0]), "Brave");
            EXPECT_EQ(std::get<2>(h.stored[0]).top_level_count(), 30000u);
        }
    }
}

// A failure while an /update body is stored is answered 500, once, from a
// deferred turn of the loop as from the call itself.
TEST(Endpoint, FailureWhileStoringAnUpdateIs500) {
    for (bool deferred : {false, true}) {
        SCOPED_TRACE(deferred);
        std::vector<std::function<void()>> turns;
        EndpointDeps d;
        d.store_snapshot = [](const std::string&, const std::string&, DataSnapshot) {
            throw std::runtime_error("disk full");
        };
        // Without defer, the endpoint is left to do all of the work within the handle_async call.
        if (deferred) d.defer = [&](std::function<void()> f) { turns.push_back(std::move(f)); };
        Endpoint ep(std::move(d));
        std::vector<HttpResponse> answers;
        ep.handle_async(Harness::req("POST", "/update", {{"Content-Type", "application/json"}},
                                     R"({"data":{"tree":[]},"browserId":"b"})"),
                        [&](HttpResponse r) { answers.push_back(std::move(r)); });
        for (std::size_t i = 0; i < turns.size(); ++i) {
            auto turn = std::move(turns[i]);
            turn();
        }
        // Without defer nothing is queued. With defer at least one turn is, and the failure is
        // still answered from that turn.
        EXPECT_EQ(turns.empty(), !deferred);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, 500u);
        EXPECT_FALSE(answers[0].header("Content-Type"));
        // Exactly one answer is sent. Its body carries the exception's message as JSON, with no
        // Content-Type header.
        EXPECT_EQ(answers[0].body, R"({"error":"disk full"})");
    }
}

// Other routes answer at once through the same call.
TEST(Endpoint, HandleAsyncAnswersOtherRoutesAtOnce) {
    Harness h;
    std::optional<HttpResponse> answer;
    // /health does not wait on a turn: the callback has already run when handle_async returns.
    h.ep->handle_async(Harness::req("GET", "/health"), [&](HttpResponse r) { answer = std::move(r); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200u);
    answer.reset();
    h.ep->handle_async(Harness::req("POST", "/update", {{"Origin", "http://evil.example"}}, R"({"data":{}})"),
                       [&](HttpResponse r) { answer = std::move(r); });
    ASSERT_TRUE(answer.has_value());
    // The refused Origin answers 403 within the call, and nothing is stored.
    EXPECT_EQ(answer->status, 403u);
    EXPECT_TRUE(h.stored.empty());
}

TEST(Endpoint, SessionLifecycle) {
    Harness h;
    const std::string id = h.initialize();
    // The id has the form of a version 4 UUID in lower-case hexadecimal.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_TRUE(h.logged("MCP session created: " + id));
    EXPECT_TRUE(h.logged("POST /mcp done (status 200)"));
    EXPECT_EQ(h.ep->session_count(), 1u);

    auto list = h.handle(Harness::post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", id));
    EXPECT_EQ(list.status, 200u);
    // tools/list in the new session lists the 6 tools of the server built by
    // tools::createMcpServer.
    EXPECT_EQ(body_of(list)["result"]["tools"].size(), 6u);

    // An initialize carrying a stale id opens a fresh session.
    auto again = h.handle(Harness::post(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
        "00000000-0000-4000-8000-000000000000"));
    // The stale id is ignored, and a new id unlike both old ones comes back.
    EXPECT_EQ(again.status, 200u);
    const std::string id2 = again.header("mcp-session-id").value_or("");
    EXPECT_NE(id2, id);
    EXPECT_NE(id2, "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(h.ep->session_count(), 2u);

    // DELETE with an id closes that session and logs it. The session from the second initialize
    // stays open.
    auto del = h.handle(Harness::req("DELETE", "/mcp", {{"Mcp-Session-Id", id}}));
    EXPECT_EQ(del.status, 200u);
    EXPECT_TRUE(h.logged("MCP session closed: " + id));
    EXPECT_TRUE(h.logged("DELETE /mcp done"));
    EXPECT_EQ(h.ep->session_count(), 1u);

    // Unknown ids get 404 so clients initialize again; no id at all stays 400.
    expect_rpc_error(h.handle(Harness::post(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})", id)), 404,
                     "Bad Request: call initialize first");
    // The log names the id that was sent; with no id it reads undefined.
    EXPECT_TRUE(h.logged("POST /mcp rejected: no session (mcp-session-id=" + id + ")"));
    expect_rpc_error(h.handle(Harness::req("GET", "/mcp", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", id}})),
                     404, "Bad Request: session not found");
    // With no session id at all, the POST gets 400 rather than 404, with the same message.
    expect_rpc_error(h.handle(Harness::post(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})")), 400,
                     "Bad Request: call initialize first");
    EXPECT_TRUE(h.logged("POST /mcp rejected: no session (mcp-session-id=undefined)"));
    expect_rpc_error(h.handle(Harness::req("GET", "/mcp")), 400, "Bad Request: session not found");
    // A batch is never an initialize.
    expect_rpc_error(h.handle(Harness::post(
                         R"([{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}])")),
                     400, "Bad Request: call initialize first");
}

// A POST that its Accept or Content-Type refuses is refused so whatever its
// body holds, with a session or without: the body is not parsed, no session
// opens, and the answer is logged as any other.
TEST(Endpoint, PostHeadersAreJudgedBeforeTheBody) {
    Harness h;
    const std::string id = h.initialize();
    const std::string init =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
    const std::string not_acceptable = "Not Acceptable: Client must accept both application/json and text/event-stream";
    const std::string unsupported = "Unsupported Media Type: Content-Type must be application/json";
    const std::pair<std::string, std::string> json_only = {"Accept", "application/json"},
                                              json = {"Content-Type", "application/json"}, both = {"Accept", kAccept},
                                              text = {"Content-Type", "text/plain"};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        unsigned status;
        std::string message;
    } cases[] = {
        {"initialize that takes no event stream", {json_only, json}, init, 406, not_acceptable},
        {"initialize as text", {both, text}, init, 415, unsupported},
        {"no JSON and no session", {json_only, json}, "{nope", 406, not_acceptable},
        {"no JSON as text and no session", {both, text}, "{nope", 415, unsupported},
        {"no JSON in a session", {both, text, {"Mcp-Session-Id", id}}, "{nope", 415, unsupported},
    };
    // Each refusal comes from the headers even when the body is not JSON. session_count staying at
    // 1 shows that no initialize ran, and the done line is logged with the refusing status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.logs.clear();
        expect_rpc_error(h.handle(Harness::req("POST", "/mcp", c.headers, c.body)), c.status, c.message);
        EXPECT_TRUE(h.logged("POST /mcp done (status " + std::to_string(c.status) + ")"));
        EXPECT_EQ(h.ep->session_count(), 1u);
    }
}

TEST(Endpoint, EventStreamEndingAfterTheEndpointIsGoneLogsNothing) {
    // At exit the event loop tears down open connections after the endpoint.
    Harness h;
    const std::string id = h.initialize();
    auto open = h.handle(Harness::req("GET", "/mcp", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", id}}));
    ASSERT_TRUE(open.stream);
    // Resetting the harness's endpoint leaves the stream handle open, with nothing left to log
    // through.
    h.ep.reset();
    h.logs.clear();
    open.stream->ended();
    EXPECT_TRUE(h.logs.empty());
}

TEST(Endpoint, RecentRequestRing) {
    Harness h;
    // Eleven requests go in and the ring keeps ten, so the first, with X-Test 0, drops out.
    h.handle(Harness::req("POST", "/mcp", {{"X-Test", "0"}}));  // empty body
    for (int i = 1; i <= 10; ++i) {
        h.handle(Harness::req(i % 2 ? "GET" : "POST", "/mcp", {{"X-Test", std::to_string(i)}}, i % 2 ? "" : "{\"n\":" + std::to_string(i) + "}"));
    }
    auto r = h.handle(Harness::req("GET", "/debug"));
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
    // The /debug body is printed with two-space indentation.
    EXPECT_NE(r.body.find("\n  \"recentRequests\": ["), std::string::npos);
    auto list = body_of(r)["recentRequests"];
    ASSERT_EQ(list.size(), 10u);
    // Header names are lower-cased in the ring.
    EXPECT_EQ(list[0]["headers"]["x-test"], "1");
    EXPECT_EQ(list[9]["headers"]["x-test"], "10");
    const auto& get = list[0];
    std::vector<std::string> keys;
    for (auto& [k, v] : get.items()) keys.push_back(k);
    // Members of an entry appear in this fixed order.
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "label", "method", "url", "headers", "body"}));
    EXPECT_EQ(get["time"], "2024-05-01T12:00:00.123Z");
    EXPECT_EQ(get["label"], "GET /mcp");
    // A GET with an empty body records body as null.
    EXPECT_TRUE(get["body"].is_null());
    EXPECT_EQ(list[1]["label"], "POST /mcp");
    EXPECT_EQ(list[1]["body"], "{\"n\":2}");

    // An empty POST body leaves the member out, and logs as undefined.
    Harness e;
    e.handle(Harness::req("POST", "/mcp"));
    auto only = body_of(e.handle(Harness::req("GET", "/debug")))["recentRequests"][0];
    EXPECT_FALSE(only.contains("body"));
    EXPECT_TRUE(e.logged(R"(POST /mcp: POST /mcp | headers: {"host":"127.0.0.1:37421"} | body: undefined)"));
    e.handle(Harness::req("DELETE", "/mcp"));
    // A DELETE with no body logs null, not undefined as an empty POST does.
    EXPECT_TRUE(e.logged(R"(DELETE /mcp: DELETE /mcp | headers: {"host":"127.0.0.1:37421"} | body: null)"));
}

TEST(Endpoint, RequestsAreShownCutAndRedacted) {
    // A body of 2000 bytes whose 1024th byte is inside a three-byte
    // character, with a line break and a byte that is no UTF-8 early on.
    std::string body = "{\"q\":\"a\nb\xFF";
    while (body.size() < 1022) body += 'x';
    body += "\xE2\x80\xA6";  // bytes 1022-1024: does not fit
    while (body.size() < 2000) body += 'y';
    // Of the 2000 bytes, the first 1022 are kept: 9 plain bytes, \xFF shown as the three-byte
    // replacement character, then 1012 x's. The character at bytes 1022 to 1024 would end past
    // byte 1024, so it is left out, and a space, a marker and the full size follow.
    const std::string shown = "{\"q\":\"a\nb\xEF\xBF\xBD" + std::string(1022 - 10, 'x') + " \xE2\x80\xA6 [2000 bytes]";
    Harness h;
    h.handle(Harness::post(body, std::nullopt,
                           {{"Authorization", "Bearer sk-secret"},
                            {"Cookie", "sid=1"},
                            {"Proxy-Authorization", "Basic eA=="},
                            {"X-Other", "kept"}}));
    auto entry = body_of(h.handle(Harness::req("GET", "/debug")))["recentRequests"][0];
    EXPECT_EQ(entry["body"], shown);
    // Authorization, Cookie and Proxy-Authorization values become [redacted]. Other headers are
    // kept with lower-cased names.
    const ojson headers = {{"host", "127.0.0.1:37421"},
                           {"accept", kAccept},
                           {"content-type", "application/json"},
                           {"authorization", "[redacted]"},
                           {"cookie", "[redacted]"},
                           {"proxy-authorization", "[redacted]"},
                           {"x-other", "kept"}};
    EXPECT_EQ(entry["headers"], headers);
    // The log line: the same, on one line.
    std::string line_body = shown;
    // In the log line the line break is written as \n, so the entry stays on one line.
    line_body.replace(line_body.find('\n'), 1, "\\n");
    EXPECT_TRUE(h.logged("POST /mcp: POST /mcp | headers: " + headers.dump() + " | body: " + line_body))
        << h.logs.front();
    // No log line may contain the secret part of the bearer token.
    for (const auto& l : h.logs) EXPECT_EQ(l.find("secret"), std::string::npos) << l;

    // A short body is shown whole, without a size.
    Harness s;
    s.handle(Harness::post("[1,2]"));
    // A body this short is shown as it is, with no size suffix.
    EXPECT_EQ(body_of(s.handle(Harness::req("GET", "/debug")))["recentRequests"][0]["body"], "[1,2]");
}

TEST(Endpoint, FailureWhileOpeningASessionIs500) {
    Harness h;
    h.throw_on_create = true;
    auto r = h.handle(Harness::post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
    EXPECT_EQ(r.status, 500u);
    EXPECT_FALSE(r.header("Content-Type"));
    EXPECT_EQ(r.body, R"({"error":"no server today"})");
    ASSERT_FALSE(h.logs.empty());
    // The log line starts with the error and a line break. rfind at position 0 checks only that
    // prefix, since more may follow it.
    EXPECT_EQ(h.logs.back().rfind("POST /mcp error: no server today\n", 0), 0u) << h.logs.back();
    // No session is kept when its server cannot be created.
    EXPECT_EQ(h.ep->session_count(), 0u);
}

}  // namespace
}  // namespace orvyne::service::endpoint
