/*
 * Drives one session transport directly, without a socket, by handing it HttpRequest values and
 * reading the HttpResponse values it returns, with a real tool server over a browser cache. The
 * Session helper fixes the session id, records what the transport's hooks report and parses POST
 * bodies before handle_post, so each test initializes first and then sends requests carrying that
 * id. The tests cover the hand-over at initialize, the error answers for refused requests, the
 * single event stream per session and its end on DELETE, and how a shared answer budget refuses
 * requests busy while earlier answers are still held.
 */
#include "service/endpoint/session_transport.h"

#include <regex>

#include <gtest/gtest.h>

#include "service/endpoint/mcp_post_headers.h"
#include "service/tools/tools.h"

namespace orvyne::service::endpoint {
namespace {

using post_support::kAccept;
// An initialize whose protocolVersion is among the versions the transport lists as supported.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// One session's transport with a real tool server, and what its hooks told,
// in order.
struct Session {
    BrowserCache cache;
    // Each hook appends a line here in call order, such as "initialized <id>", "closed <id>" or
    // "stream ended"; was_told searches it.
    std::vector<std::string> told;
    std::shared_ptr<SessionTransport> handed_over;  // by on_initialized
    std::shared_ptr<SessionTransport> transport;

    explicit Session(std::shared_ptr<AnswerBudget> budget = nullptr) {
        SessionTransport::Hooks hooks;
        hooks.new_session_id = [] { return std::string("0b7a5c3e-1d2f-4a6b-8c9d-0e1f2a3b4c5d"); };
        hooks.on_initialized = [this](const std::string& id, std::shared_ptr<SessionTransport> t) {
            told.push_back("initialized " + id);
            handed_over = std::move(t);
        };
        hooks.on_closed = [this](const std::string& id) { told.push_back("closed " + id); };
        hooks.on_stream_ended = [this] { told.push_back("stream ended"); };
        transport =
            std::make_shared<SessionTransport>(tools::createMcpServer(cache), std::move(hooks), std::move(budget));
    }

    static HttpRequest req(std::string method, std::vector<std::pair<std::string, std::string>> headers,
                           std::string body = {}) {
        HttpRequest r;
        r.method = std::move(method);
        r.target = "/mcp";
        for (auto& [n, v] : headers) r.add_header(n, v);
        r.body = std::move(body);
        return r;
    }

    static HttpRequest post(std::string body, std::optional<std::string> session = std::nullopt,
                            std::vector<std::pair<std::string, std::string>> extra = {}) {
        // mcp_post_headers supplies the Accept and Content-Type a valid POST needs, the session
        // header when one is passed, then the extra pairs.
        return req("POST", post_support::mcp_post_headers(session, extra), std::move(body));
    }

    // POST bodies are parsed as the endpoint parses them: nothing when empty
    // or no JSON.
    HttpResponse handle(const HttpRequest& r) {
        if (r.method != "POST") return transport->handle_other(r);
        std::optional<ojson> body;
        // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing; an
        // empty body is left as no body too, which the transport answers with a parse error.
        if (auto parsed = ojson::parse(r.body, nullptr, false); !r.body.empty() && !parsed.is_discarded())
            body = std::move(parsed);
        return transport->handle_post(r, body);
    }

    std::string initialize() {
        auto r = handle(post(kInitialize));
        EXPECT_EQ(r.status, 200u) << r.body;
        return r.header("mcp-session-id").value_or("");
    }

    bool was_told(const std::string& what) const { return std::find(told.begin(), told.end(), what) != told.end(); }
};

// An answer may be held as pieces rather than one body; flatten joins them so either form parses
// the same way.
ojson body_of(const HttpResponse& r) { return ojson::parse(r.pieces.empty() ? r.body : r.pieces.flatten()); }

// The initialize hands the transport itself to whoever keeps the sessions,
// before its answer goes out.
TEST(SessionTransport, InitializeHandsTheTransportOver) {
    Session s;
    const std::string id = s.initialize();
    EXPECT_EQ(id, "0b7a5c3e-1d2f-4a6b-8c9d-0e1f2a3b4c5d");
    EXPECT_EQ(s.told, std::vector<std::string>{"initialized " + id});
    // The pointer given to on_initialized is the very object the test created.
    EXPECT_EQ(s.handed_over, s.transport);
}

TEST(SessionTransport, TransportRules) {
    Session h;
    const std::string id = h.initialize();
    const std::string list = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
    const std::string ping = R"({"jsonrpc":"2.0","id":8,"method":"ping"})";
    struct Case {
        const char* name;
        HttpRequest req;
        unsigned status;
        int code;
        std::string message;
    } cases[] = {
        {"accept json only",
         Session::req("POST",
                      {{"Accept", "application/json"}, {"Content-Type", "application/json"}, {"Mcp-Session-Id", id}},
                      list),
         406, -32000, "Not Acceptable: Client must accept both application/json and text/event-stream"},
        {"no accept", Session::req("POST", {{"Content-Type", "application/json"}, {"Mcp-Session-Id", id}}, list), 406,
         -32000, "Not Acceptable: Client must accept both application/json and text/event-stream"},
        {"text body",
         Session::req("POST", {{"Accept", kAccept}, {"Content-Type", "text/plain"}, {"Mcp-Session-Id", id}}, list), 415,
         -32000, "Unsupported Media Type: Content-Type must be application/json"},
        {"not json", Session::post("{nope", id), 400, -32700, "Parse error: Invalid JSON"},
        {"empty body", Session::post("", id), 400, -32700, "Parse error: Invalid JSON"},
        {"not json-rpc", Session::post(R"({"hello":1})", id), 400, -32700, "Parse error: Invalid JSON-RPC message"},
        {"bad version header", Session::post(list, id, {{"MCP-Protocol-Version", "1999-01-01"}}), 400, -32000,
         "Bad Request: Unsupported protocol version: 1999-01-01 (supported versions: 2025-11-25, 2025-06-18, "
         "2025-03-26, 2024-11-05, 2024-10-07)"},
        {"second initialize", Session::post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", id), 400,
         -32600, "Invalid Request: Server already initialized"},
        {"get without event-stream", Session::req("GET", {{"Accept", "application/json"}, {"Mcp-Session-Id", id}}), 406,
         -32000, "Not Acceptable: Client must accept text/event-stream"},
        {"put", Session::req("PUT", {{"Mcp-Session-Id", id}}), 405, -32000, "Method not allowed."},
    };
    // Each refusal is checked for its HTTP status, JSON-RPC code and message, and a null id; the
    // same session keeps working afterwards, as the requests below show.
    for (auto& c : cases) {
        auto r = h.handle(c.req);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        auto b = body_of(r);
        EXPECT_EQ(b["error"]["code"], c.code) << c.name;
        EXPECT_EQ(b["error"]["message"], c.message) << c.name;
        EXPECT_TRUE(b["id"].is_null()) << c.name;
    }

    // Notifications and responses only: 202 without a body.
    auto n = h.handle(Session::post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", id));
    // A message with no id wants no answer, so the POST is acknowledged with 202 and an empty
    // body.
    EXPECT_EQ(n.status, 202u);
    EXPECT_EQ(n.body, "");
    // A batch of requests answers with an array, in order.
    auto batch =
        h.handle(Session::post("[" + list + "," + R"({"jsonrpc":"2.0","method":"notifications/x"})" + "," + ping + "]",
                               id, {{"MCP-Protocol-Version", "2025-06-18"}}));
    ASSERT_EQ(batch.status, 200u) << batch.body;
    auto arr = body_of(batch);
    ASSERT_TRUE(arr.is_array());
    // Three members but two answers: the notification in the middle gets none, and the answers
    // keep the order of the requests, ids 7 then 8.
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0]["id"], 7);
    EXPECT_EQ(arr[1]["id"], 8);
    EXPECT_EQ(batch.header("mcp-session-id").value_or(""), id);
}

TEST(SessionTransport, OneQuietEventStreamPerSession) {
    Session h;
    const std::string id = h.initialize();
    auto get = [&] { return h.handle(Session::req("GET", {{"Accept", "text/event-stream"}, {"Mcp-Session-Id", id}})); };
    auto first = get();
    EXPECT_EQ(first.status, 200u);
    ASSERT_TRUE(first.stream);
    EXPECT_EQ(first.header("Content-Type").value_or(""), "text/event-stream");
    EXPECT_FALSE(h.was_told("stream ended"));

    auto second = get();
    // 409 while the first stream of this session is still open.
    EXPECT_EQ(second.status, 409u);
    EXPECT_FALSE(second.stream);

    // The client going away frees the slot.
    first.stream->ended();
    // ended() is what the connection calls when the client leaves; it reports through
    // on_stream_ended and frees the slot for the next GET.
    EXPECT_TRUE(h.was_told("stream ended"));
    auto third = get();
    ASSERT_TRUE(third.stream);

    // Ending the session ends its stream.
    bool closed_on_wire = false;
    // attach gives the stream a close callback; this one marks the close and then reports the end
    // back through ended().
    third.stream->attach([&] {
        closed_on_wire = true;
        third.stream->ended();
    });
    // Cleared so the checks below see only what the DELETE caused.
    h.told.clear();
    EXPECT_EQ(h.handle(Session::req("DELETE", {{"Mcp-Session-Id", id}})).status, 200u);
    // The DELETE closed the stream through the attached callback, and both the stream's end and
    // on_closed were reported.
    EXPECT_TRUE(closed_on_wire);
    EXPECT_TRUE(h.was_told("stream ended"));
    EXPECT_TRUE(h.was_told("closed " + id));
}

// While the answer budget is spent, a request is answered "busy" and not
// run; each member of a batch is judged on its own, and the budget is whole
// again once the answers are let go (sent or dropped).
TEST(SessionTransport, AnswersBeyondTheBudgetAreRefusedBusy) {
    auto budget = std::make_shared<AnswerBudget>(1);  // one answer, whatever its size, spends it
    Session s(budget);
    BrowserCacheEntry e;
    e.browserId = "b";
    e.data =
        DataSnapshot::from_json({{"tree", ojson::parse(R"([{"type":"tab","id":"t1","title":"x","children":[]}])")}});
    s.cache.store(std::move(e));
    auto init = s.handle(Session::post(kInitialize));
    const auto sid = init.header("mcp-session-id").value_or("");
    // Dropping the initialize answer gives its charge back; held, it would spend the one-answer
    // budget and every call below would be busy.
    init = {};
    const std::string call = R"({"jsonrpc":"2.0","id":%,"method":"tools/call","params":{"name":"get_tree"}})";
    // Puts the number in place of %, so member(2) is the call with id 2.
    auto member = [&](int id) { return std::regex_replace(call, std::regex("%"), std::to_string(id)); };
    auto batch = s.handle(Session::post("[" + member(2) + "," + member(3) + "," + member(4) + "]", sid));
    ASSERT_EQ(batch.status, 200u);
    const auto answers = body_of(batch);
    // All three members are answered: the first in full, the other two busy under their own ids 3
    // and 4, since the first answer still holds the budget.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].contains("result")) << answers[0];
    for (int i : {1, 2}) {
        EXPECT_EQ(answers[i]["id"], i + 2);
        EXPECT_EQ(answers[i]["error"]["code"], jsonrpc::kServerError);
        EXPECT_EQ(answers[i]["error"]["message"], std::string(kBusyMessage));
    }
    // The batch answer is still alive in batch, so its charge stays counted.
    EXPECT_GT(budget->used(), 0u);
    // A held answer keeps the budget spent: the next request is busy too.
    auto single = s.handle(Session::post(member(5), sid));
    EXPECT_EQ(ojson::parse(single.body)["error"]["message"], std::string(kBusyMessage));
    batch = {};
    single = {};
    // Resetting both responses lets their answers go, and used() falls back to 0, so the next call
    // runs and returns a result.
    EXPECT_EQ(budget->used(), 0u);
    EXPECT_TRUE(ojson::parse(s.handle(Session::post(member(6), sid)).body).contains("result"));
}

// An answer is taken only when it fits: with room left, one that would pin a
// second data set past the limit is still refused busy, while later ones
// that only view the data set already charged are answered.
TEST(SessionTransport, AnAnswerThatWouldPassTheBudgetIsRefusedBusy) {
    // Builds a cache entry whose tree has the given number of tab nodes, so the data set's byte
    // size grows with tabs.
    auto entry = [](const char* id, int tabs) {
        BrowserCacheEntry e;
        e.browserId = id;
        e.browserBrand = id;
        ojson tree = ojson::array();
        for (int i = 0; i < tabs; ++i)
            tree.push_back(
                {{"type", "tab"}, {"id", "t" + std::to_string(i)}, {"title", "x"}, {"children", ojson::array()}});
        e.data = DataSnapshot::from_json({{"tree", tree}});
        return e;
    };
    auto small = entry("small", 1), large = entry("large", 50);
    const std::size_t small_size = small.data.byte_size(), large_size = large.data.byte_size();
    // With a small set of S bytes the limit is S + 1000; once S is charged about 1000 bytes
    // remain, and a large set over 2000 bytes cannot fit in them.
    ASSERT_GT(large_size, 2000u);
    // The small set and the answers' own bytes fit; the large set does not.
    auto budget = std::make_shared<AnswerBudget>(small_size + 1000);
    Session s(budget);
    s.cache.store(std::move(small));
    s.cache.store(std::move(large));
    const auto sid = s.initialize();
    auto call = [](int id, const char* browser) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"get_tree","arguments":{"browser":")" + browser + R"("}}})";
    };
    auto batch =
        s.handle(Session::post("[" + call(2, "small") + "," + call(3, "large") + "," + call(4, "small") + "]", sid));
    const auto answers = body_of(batch);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].contains("result")) << answers[0];
    EXPECT_EQ(answers[1]["id"], 3);
    EXPECT_EQ(answers[1]["error"]["message"], std::string(kBusyMessage));
    EXPECT_TRUE(answers[2].contains("result")) << answers[2];
    // Refusing call 3 kept the charge within the limit.
    EXPECT_LE(budget->used(), budget->limit());
    batch = {};
    // Letting the batch go releases every charge, the small set's included.
    EXPECT_EQ(budget->used(), 0u);
}

}  // namespace
}  // namespace orvyne::service::endpoint
