#include "service/endpoint/endpoint.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <boost/uuid/uuid_io.hpp>

#include "common/ascii.h"
#include "common/json_depth.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "service/log/log.h"

namespace orvyne::service::endpoint {

namespace {

std::optional<ojson> parse_json(const std::string& text) {
    if (text.empty() || !json_depth_within(text)) return std::nullopt;
    try {
        // Half an emoji from a JavaScript client is U+FFFD, as in frames.
        auto mended = without_lone_surrogates(text);
        return ojson::parse(mended ? std::string_view(*mended) : std::string_view(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

HttpResponse empty(unsigned status) {
    HttpResponse r;
    r.status = status;
    return r;
}

HttpResponse json_answer(std::string body) {
    HttpResponse r;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

}  // namespace

std::size_t body_limit_for(std::string_view target) {
    return target == "/update" ? kUpdateBodyLimit : kMcpBodyLimit;
}

Endpoint::Endpoint(EndpointDeps deps)
    : deps_(std::move(deps)), answers_(std::make_shared<AnswerBudget>(deps_.answer_budget)) {}

Endpoint::~Endpoint() = default;

std::int64_t Endpoint::now() {
    if (deps_.now_ms) return deps_.now_ms();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t Endpoint::steady_now() {
    if (deps_.steady_ms) return deps_.steady_ms();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Endpoint::log(const std::string& line) {
    if (deps_.write_log) deps_.write_log(line);
}

void Endpoint::diagnose(const std::string& text) {
    if (deps_.diagnostic) deps_.diagnostic(host_line(text));
}

std::string Endpoint::new_session_id() { return boost::uuids::to_string(uuid_()); }

// A session in use moves to the front; the back is the least recently used.
std::shared_ptr<SessionTransport> Endpoint::find_session(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    recent_.splice(recent_.begin(), recent_, it->second.order);
    it->second.last_used = steady_now();
    return it->second.transport;
}

void Endpoint::add_session(const std::string& id, std::shared_ptr<SessionTransport> transport) {
    recent_.push_front(id);
    sessions_[id] = SessionEntry{std::move(transport), recent_.begin(), steady_now()};
    while (sessions_.size() > deps_.sessions.max_sessions && !recent_.empty()) {
        const std::string oldest = recent_.back();
        if (oldest == id) break;
        log("MCP session " + oldest + " closed: more than " + std::to_string(deps_.sessions.max_sessions) +
            " sessions open");
        close_session(oldest);
    }
}

void Endpoint::close_session(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    auto transport = it->second.transport;
    transport->close();  // its on_closed hook removes the entry
    if (auto left = sessions_.find(id); left != sessions_.end()) {
        recent_.erase(left->second.order);
        sessions_.erase(left);
    }
}

// Idle sessions sit at the back of the list, so the sweep stops at the first
// one still in use. One with an open event stream counts as in use.
void Endpoint::close_idle_sessions() {
    const std::int64_t t = steady_now();
    while (!recent_.empty()) {
        auto& entry = sessions_.at(recent_.back());
        if (t - entry.last_used < deps_.sessions.idle_ms) return;
        if (entry.transport->has_open_stream()) {
            recent_.splice(recent_.begin(), recent_, entry.order);
            entry.last_used = t;
            continue;
        }
        const std::string id = recent_.back();
        log("MCP session " + id + " closed: idle for " + std::to_string(deps_.sessions.idle_ms / 60000) +
            " minutes");
        close_session(id);
    }
}

HttpResponse Endpoint::too_large(std::string_view target) {
    return json_rpc_error(413, jsonrpc::kServerError,
                          "Payload Too Large: Request body must not exceed " +
                              std::to_string(body_limit_for(target)) + " bytes");
}

// A web page the user visits can reach loopback; its requests carry the
// page's Origin, or (after DNS rebinding) a foreign Host. AI clients send
// neither, so refusing both keeps pages away from the tabs and /update.
std::optional<std::string> Endpoint::guard(const HttpRequest& req) {
    const std::string port = std::to_string(deps_.port);
    auto host = req.header("host");
    if (!host || (ascii_lower(*host) != "127.0.0.1:" + port && ascii_lower(*host) != "localhost:" + port)) {
        return "Invalid Host header: " + host.value_or("");
    }
    if (auto origin = req.header("origin")) {
        if (*origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port) {
            return "Invalid Origin header: " + *origin;
        }
    }
    return std::nullopt;
}

std::optional<HttpResponse> Endpoint::judge_head(const HttpRequest& req) {
    if (auto refused = guard(req)) {
        log(req.method + " " + req.target + " refused: " + *refused);
        return json_rpc_error(403, jsonrpc::kServerError, *refused);
    }
    if (req.target == "/update") {
        if (req.method != "POST") return empty(404);
        // A page's form can post to loopback without asking first, but only
        // with a form or text type; demanding JSON keeps such posts out even
        // where an Origin header is missing.
        if (!is_json_content_type(req.header("content-type"))) return empty(415);
        return std::nullopt;
    }
    // An /mcp body is small (kMcpBodyLimit) and each one is answered, and
    // recorded for /debug, the way its session's rules say: it is read.
    if (req.target == "/mcp") return std::nullopt;
    if (req.target == "/health" || req.target == "/debug") return std::nullopt;
    return empty(404);
}

void Endpoint::handle_async(HttpRequest req, std::function<void(HttpResponse)> done) {
    route(std::move(req), deps_.defer, std::move(done));
}

HttpResponse Endpoint::handle(HttpRequest req) {
    HttpResponse answer;
    route(std::move(req), nullptr, [&answer](HttpResponse r) { answer = std::move(r); });
    return answer;
}

// The one route table; judge_head holds the part of it that needs no body.
void Endpoint::route(HttpRequest req, const Defer& defer, Done done) {
    // Answered once: a failure after the answer was handed on has nobody left
    // to tell.
    auto pending = std::make_shared<Done>(std::move(done));
    const Done answer = [pending](HttpResponse r) {
        if (auto d = std::exchange(*pending, nullptr)) d(std::move(r));
    };
    try {
        if (auto refused = judge_head(req)) return answer(std::move(*refused));
        if (req.target == "/update") return read_update(std::move(req), defer, answer);
        if (req.target == "/mcp" && req.method == "POST") return mcp_post(req, defer, answer);
        if (req.target == "/mcp") return answer(mcp_other(req));
        answer(req.target == "/health" ? health() : debug());
    } catch (const std::exception& e) {
        // The /mcp routes answer their own failures; this is the last net.
        answer(server_error(e.what()));
    }
}

HttpResponse Endpoint::health() {
    ojson browsers = ojson::array();
    const auto t = now();
    if (deps_.cache) {
        for (const auto& e : deps_.cache->entries()) {
            // After the system clock was set back, updatedAt lies ahead of
            // now: the data is as fresh as can be, not younger than new.
            browsers.push_back({{"browserBrand", e->browserBrand},
                                {"browserId", e->browserId},
                                {"dataAge", std::max<std::int64_t>(0, t - e->updatedAt)}});
        }
    }
    bool connected = deps_.extension_connected ? deps_.extension_connected() : false;
    return json_answer(
        dump_text(ojson{{"ok", true}, {"extensionConnected", connected}, {"browsers", std::move(browsers)}}));
}

HttpResponse Endpoint::debug() { return json_answer(dump_text(ring_.dump_object(), 2)); }

namespace {

// How much of an /update body is read per turn of the event loop: small
// enough that other requests wait a few milliseconds at most.
constexpr std::size_t kUpdateSlice = 1u << 20;

// Reads an /update body into a prepared data set, slice by slice, and stores
// it: {"data":...,"browserId":...,"browserBrand":...}. Owns the request, so
// the body is read where it lies; holds itself while a slice is pending.
class UpdateReader : public std::enable_shared_from_this<UpdateReader> {
public:
    using Store = std::function<void(const std::string&, const std::string&, DataSnapshot)>;
    using Diagnostic = std::function<void(const std::string&)>;

    UpdateReader(HttpRequest req, Store store, Diagnostic diagnostic, std::function<void(HttpResponse)> done)
        : req_(std::move(req)),
          builder_(req_.body.size()),
          store_(std::move(store)),
          diagnostic_(std::move(diagnostic)),
          done_(std::move(done)) {}

    // Reads everything now (defer unset) or a slice per deferred call.
    void start(const std::function<void(std::function<void()>)>& defer) {
        // Half an emoji from a JavaScript client is U+FFFD, as in frames.
        if (auto mended = without_lone_surrogates(req_.body)) req_.body = std::move(*mended);
        if (!defer) {
            while (!finished_) step();
            return;
        }
        defer_ = defer;
        do_step();
    }

private:
    void do_step() {
        defer_([self = shared_from_this()] { self->on_step(); });
    }

    void on_step() {
        step();
        if (!finished_) do_step();
    }

    // A slice runs on its own turn of the loop, where a failure has nobody
    // to go to but the answer.
    void step() {
        HttpResponse r;
        try {
            const std::string_view body = req_.body;
            const std::size_t n = std::min(kUpdateSlice, body.size() - at_);
            auto read = builder_.feed(body.substr(at_, n));
            at_ += n;
            if (read && at_ < body.size()) return;
            if (read) read = builder_.finish();
            r.status = read ? store() : 400;
        } catch (const std::exception& e) {
            r = server_error(e.what());
        }
        finished_ = true;
        std::string().swap(req_.body);
        done_(std::move(r));
    }

    unsigned store() {
        if (builder_.root() == SnapshotBuilder::Kind::null) return 400;
        const auto data = builder_.data();
        if (builder_.root() != SnapshotBuilder::Kind::object || data == SnapshotBuilder::Kind::absent ||
            data == SnapshotBuilder::Kind::null || data == SnapshotBuilder::Kind::falsy)
            return 200;
        const auto [id, brand] = browser_identity(builder_);
        if (store_) store_(id, brand, builder_.take());
        if (diagnostic_) diagnostic_(host_line("Cache refreshed via /update from " + brand + "."));
        return 200;
    }

    HttpRequest req_;
    SnapshotBuilder builder_;
    Store store_;
    Diagnostic diagnostic_;
    std::function<void(HttpResponse)> done_;
    std::function<void(std::function<void()>)> defer_;
    std::size_t at_ = 0;
    bool finished_ = false;
};

}  // namespace

void Endpoint::read_update(HttpRequest req, const Defer& defer, const Done& done) {
    std::make_shared<UpdateReader>(std::move(req), deps_.store_snapshot, deps_.diagnostic, done)->start(defer);
}

// Shown as received, never parsed: a body is text here, cut to its first
// kilobyte, so neither the ring nor the log grows with what clients send.
void Endpoint::record(const HttpRequest& req, const std::string& label, bool with_body) {
    ojson headers = shown_headers(req.headers);
    ojson entry = {{"time", iso_timestamp(now())}, {"label", label}, {"method", req.method}, {"url", req.target},
                   {"headers", headers}};
    std::string body_text = "null";
    if (!with_body) {
        entry["body"] = nullptr;
    } else if (req.body.empty()) {
        body_text = "undefined";
    } else {
        std::string excerpt = body_excerpt(req.body);
        body_text = one_line(excerpt);
        entry["body"] = std::move(excerpt);
    }
    ring_.add(std::move(entry));
    log(label + ": " + req.method + " " + one_line(req.target) + " | headers: " + dump_text(headers) +
        " | body: " + body_text);
}

void Endpoint::mcp_post(const HttpRequest& req, const Defer& defer, const Done& done) {
    record(req, "POST /mcp", true);
    const Done finished = [this, done](HttpResponse r) {
        log("POST /mcp done (status " + std::to_string(r.status) + ")");
        done(std::move(r));
    };
    // Refused whatever the body holds, so it is not parsed.
    if (auto refused = judge_post_headers(req)) return finished(std::move(*refused));
    try {
        auto body = parse_json(req.body);
        close_idle_sessions();
        const auto sid = req.header("mcp-session-id");
        auto transport = sid ? find_session(*sid) : nullptr;
        if (!transport) {
            if (!body || !jsonrpc::is_initialize_request(*body)) {
                log("POST /mcp rejected: no session (mcp-session-id=" + sid.value_or("undefined") + ")");
                // A stale id tells the client to initialize again by itself.
                return done(
                    json_rpc_error(sid ? 404 : 400, jsonrpc::kServerError, "Bad Request: call initialize first"));
            }
            transport = open_session();
        }
        transport->handle_post_async(req, std::move(body), defer, finished);
    } catch (const std::exception& e) {
        log(std::string("POST /mcp error: ") + e.what() + "\n    at POST /mcp (" + req.target + ")");
        done(server_error(e.what()));
    }
}

// A transport for a new session. It joins the table when it issues its id,
// while its initialize is handled; until then nothing else holds it.
std::shared_ptr<SessionTransport> Endpoint::open_session() {
    SessionTransport::Hooks hooks;
    hooks.new_session_id = [this] { return new_session_id(); };
    hooks.on_initialized = [this](const std::string& id, std::shared_ptr<SessionTransport> transport) {
        log("MCP session created: " + id);
        add_session(id, std::move(transport));
    };
    hooks.on_closed = [this](const std::string& id) {
        if (auto it = sessions_.find(id); it != sessions_.end()) {
            recent_.erase(it->second.order);
            sessions_.erase(it);
        }
        log("MCP session closed: " + id);
    };
    // Only GET opens a stream; the endpoint owns the transport, so the hook
    // never outlives `this`.
    hooks.on_stream_ended = [this] { log("GET /mcp done"); };
    return std::make_shared<SessionTransport>(deps_.create_server(), std::move(hooks), answers_);
}

HttpResponse Endpoint::mcp_other(const HttpRequest& req) {
    record(req, req.method + " /mcp", false);
    try {
        close_idle_sessions();
        const auto sid = req.header("mcp-session-id");
        auto transport = sid ? find_session(*sid) : nullptr;  // keeps it alive through a DELETE
        if (!transport) return json_rpc_error(sid ? 404 : 400, jsonrpc::kServerError, "Bad Request: session not found");
        HttpResponse r = transport->handle_other(req);
        // An event stream is done when it ends: the transport tells then.
        if (!r.stream) log(req.method + " /mcp done");
        return r;
    } catch (const std::exception& e) {
        log(req.method + " /mcp error: " + e.what() + "\n    at " + req.method + " /mcp (" + req.target + ")");
        return empty(500);
    }
}

}  // namespace orvyne::service::endpoint
