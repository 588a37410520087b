// The local HTTP service's routes: /health, /debug, /update and /mcp with its
// session table. A request goes in, an answer comes out; the socket side lives
// in http_server.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <boost/uuid/random_generator.hpp>
#include <nlohmann/json.hpp>

#include "common/product.h"
#include "service/endpoint/answer_budget.h"
#include "service/endpoint/http_message.h"
#include "service/endpoint/request_ring.h"
#include "service/endpoint/session_transport.h"
#include "service/extension/browser_cache.h"
#include "service/extension/frame_reader.h"
#include "service/mcp/mcp_server.h"

namespace orvyne::service::endpoint {

// Body caps: /update carries a browser's whole data set, as large as the
// largest frame the browser may send.
constexpr std::size_t kUpdateBodyLimit = kMaxFrameLength;
constexpr std::size_t kMcpBodyLimit = 4u * 1024 * 1024;
std::size_t body_limit_for(std::string_view target);

// The session table is bounded: clients that never send DELETE (a restarted
// stdio bridge, a crashed editor) would otherwise grow it for the life of the
// process. Past the cap the least recently used session is closed; a session
// without a request or an open event stream for the idle limit is closed
// when the table is next used.
struct SessionLimits {
    std::size_t max_sessions = 256;
    std::int64_t idle_ms = 60 * 60 * 1000;
};

struct EndpointDeps {
    const BrowserCache* cache = nullptr;
    std::function<bool()> extension_connected;
    // browserId and browserBrand with defaults applied, and the prepared data.
    std::function<void(const std::string&, const std::string&, DataSnapshot)> store_snapshot;
    // Runs a function later on the event loop, so that reading a large
    // /update body leaves room for other work. Unset: read at once.
    std::function<void(std::function<void()>)> defer;
    std::function<std::unique_ptr<mcp::McpServer>()> create_server;
    std::function<void(const std::string&)> write_log;   // timestamped log line
    std::function<void(const std::string&)> diagnostic;  // "[orvyne-mcp] ..." line, prefix included
    // The wall clock dates things (log lines, dataAge against updatedAt);
    // durations such as idle expiry use the steady clock, so setting the
    // system clock back or forward neither ages nor revives a session.
    std::function<std::int64_t()> now_ms;     // defaults to the system clock
    std::function<std::int64_t()> steady_ms;  // defaults to the steady clock
    unsigned short port = kDefaultPort;
    SessionLimits sessions;
    std::size_t answer_budget = kAnswerBudget;  // see answer_budget.h
};

class Endpoint {
public:
    explicit Endpoint(EndpointDeps deps);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Routes a request and hands its answer to `done`, once: at once, or for
    // an /update body or an /mcp batch once it is read or run, a slice or a
    // member per turn of the event loop (see defer). Failures are answered,
    // never thrown.
    void handle_async(HttpRequest req, std::function<void(HttpResponse)> done);
    // The same without deferral: every route has answered when it returns.
    HttpResponse handle(HttpRequest req);

    // The answer for a body over its cap.
    static HttpResponse too_large(std::string_view target);

    // Judges a request from its head alone (`req.body` is not looked at):
    // the refusal it would get whatever its body, or nullopt when its body
    // must be read first. Lets the server refuse before reading any body
    // byte. Only refusals that the full handling gives too are returned.
    std::optional<HttpResponse> judge_head(const HttpRequest& req);

    std::size_t session_count() const { return sessions_.size(); }
    const AnswerBudget& answer_budget() const { return *answers_; }

    // A "[orvyne-mcp] " + text diagnostic line, for the server side.
    void diagnose(const std::string& text);

private:
    using Done = std::function<void(HttpResponse)>;

    void route(HttpRequest req, const Defer& defer, Done done);
    std::optional<std::string> guard(const HttpRequest& req);
    HttpResponse health();
    HttpResponse debug();
    void read_update(HttpRequest req, const Defer& defer, const Done& done);
    void mcp_post(const HttpRequest& req, const Defer& defer, const Done& done);
    HttpResponse mcp_other(const HttpRequest& req);
    void record(const HttpRequest& req, const std::string& label, bool with_body);
    std::shared_ptr<SessionTransport> open_session();
    std::string new_session_id();
    std::shared_ptr<SessionTransport> find_session(const std::string& id);
    void add_session(const std::string& id, std::shared_ptr<SessionTransport> transport);
    void close_idle_sessions();
    void close_session(const std::string& id);
    std::int64_t now();
    std::int64_t steady_now();
    void log(const std::string& line);

    EndpointDeps deps_;
    RequestRing ring_;
    struct SessionEntry {
        std::shared_ptr<SessionTransport> transport;
        std::list<std::string>::iterator order;  // place in recent_
        std::int64_t last_used = 0;
    };
    std::unordered_map<std::string, SessionEntry> sessions_;
    std::list<std::string> recent_;  // session ids, most recently used first
    boost::uuids::random_generator uuid_;
    std::shared_ptr<AnswerBudget> answers_;
};

}  // namespace orvyne::service::endpoint
