/*
 * Serves one MCP session over HTTP. A POST is admitted by admit_post, which checks the session
 * state, headers, parsed body, batch size, message kinds and session id. Then run_batch hands each
 * member to the McpServer, and finish_batch joins the answers into one response. The Batch, held
 * by shared_ptr, carries that work across deferred turns of the event loop. The first lone
 * initialize request sets the session id and initialized_, and after that every request must carry
 * that id. Once close() sets closed_, every method is answered 404.
 */
#include "service/endpoint/session_transport.h"

#include <algorithm>

namespace orvyne::service::endpoint {

namespace {

// An array of exactly 100 members is admitted; one of 101 is refused whole.
constexpr std::size_t kMaxBatch = 100;
// Answers up to 65536 bytes are copied into one body; larger ones are sent as their pieces.
constexpr std::size_t kFlattenLimit = 64 * 1024;

}  // namespace

std::optional<HttpResponse> judge_post_headers(const HttpRequest& req) {
    auto accept = req.header("accept").value_or("");
    if (accept.find("application/json") == std::string::npos || accept.find("text/event-stream") == std::string::npos) {
        return json_rpc_error(406, jsonrpc::kServerError,
                              "Not Acceptable: Client must accept both application/json and text/event-stream");
    }
    if (!is_json_content_type(req.header("content-type"))) {
        return json_rpc_error(415, jsonrpc::kServerError,
                              "Unsupported Media Type: Content-Type must be application/json");
    }
    return std::nullopt;
}

SessionTransport::SessionTransport(std::unique_ptr<mcp::McpServer> server, Hooks hooks,
                                   std::shared_ptr<AnswerBudget> budget)
    : server_(std::move(server)), hooks_(std::move(hooks)), budget_(std::move(budget)) {}

// One POST's work in progress. messages point into body, so body must stay unchanged once they are
// taken. requests runs parallel to messages, and responses gets at most one entry per request and
// none for notifications or responses.
struct SessionTransport::Batch {
    ojson body;
    std::vector<const ojson*> messages;
    std::vector<bool> requests;
    bool has_requests = false;
    std::size_t next = 0;
    std::vector<TextPieces> responses;
    // What the built answers are charged with, held until they are sent.
    std::vector<std::shared_ptr<const void>> charges;
    Defer defer;
    std::function<void(HttpResponse)> done;
};

SessionTransport::~SessionTransport() = default;

std::optional<HttpResponse> SessionTransport::validate_session(const HttpRequest& req) const {
    // Checked in this order: no initialize yet gives 400, a missing or empty Mcp-Session-Id gives
    // 400, and only a present but different id gives 404.
    if (!initialized_) return json_rpc_error(400, jsonrpc::kServerError, "Bad Request: Server not initialized");
    auto id = req.header("mcp-session-id");
    if (!id || id->empty()) return json_rpc_error(400, jsonrpc::kServerError, "Bad Request: Mcp-Session-Id header is required");
    if (*id != session_id_) return json_rpc_error(404, jsonrpc::kSessionNotFound, "Session not found");
    return std::nullopt;
}

std::optional<HttpResponse> SessionTransport::validate_protocol_version(const HttpRequest& req) const {
    auto v = req.header("mcp-protocol-version");
    // A request without the header passes. An unsupported one is told every supported version,
    // comma-separated, e.g. "(supported versions: a, b)".
    if (!v || mcp::is_supported_protocol_version(*v)) return std::nullopt;
    std::string supported;
    for (const auto& s : mcp::supported_protocol_versions()) {
        if (!supported.empty()) supported += ", ";
        supported += s;
    }
    return json_rpc_error(400, jsonrpc::kServerError,
                          "Bad Request: Unsupported protocol version: " + *v + " (supported versions: " + supported +
                              ")");
}

HttpResponse SessionTransport::handle_post(const HttpRequest& req, const std::optional<ojson>& body) {
    HttpResponse answer;
    // With no defer, run_batch finishes every member and calls done before handle_post_async
    // returns, so the local answer is filled before it is read.
    handle_post_async(req, body, nullptr, [&](HttpResponse r) { answer = std::move(r); });
    return answer;
}

void SessionTransport::handle_post_async(const HttpRequest& req, std::optional<ojson> body, Defer defer,
                                         std::function<void(HttpResponse)> done) {
    auto batch = std::make_shared<Batch>();
    const bool parsed = body.has_value();
    if (parsed) batch->body = std::move(*body);
    if (auto refused = admit_post(req, parsed, *batch)) {
        // A refusal comes before defer and done are stored, so done runs at once on the caller's
        // stack.
        return done(std::move(*refused));
    }
    batch->defer = std::move(defer);
    batch->done = std::move(done);
    run_batch(batch);
}

// Checks the request and its messages (the parsed body lies in the batch);
// fills the batch when it is admitted.
std::optional<HttpResponse> SessionTransport::admit_post(const HttpRequest& req, bool parsed, Batch& batch) {
    // A closed session is refused before the headers, and the headers before the body, so a bad
    // Accept wins over bad JSON.
    if (closed_) return json_rpc_error(404, jsonrpc::kSessionNotFound, "Session not found");
    if (auto refused = judge_post_headers(req)) return refused;
    if (!parsed) {
        return json_rpc_error(400, jsonrpc::kParseError, "Parse error: Invalid JSON");
    }
    const ojson& body = batch.body;
    // Only an array is a batch. An empty array passes with no members and, past the session
    // checks, gets a 202.
    if (body.is_array() && body.size() > kMaxBatch) {
        return json_rpc_error(400, jsonrpc::kInvalidRequest,
                              "Invalid Request: Batch must not exceed " + std::to_string(kMaxBatch) + " messages");
    }

    auto& messages = batch.messages;
    if (body.is_array()) {
        for (const auto& m : body) messages.push_back(&m);
    } else {
        messages.push_back(&body);
    }
    auto& requests = batch.requests;
    requests.reserve(messages.size());
    bool has_initialize = false;
    for (const ojson* m : messages) {
        auto kind = jsonrpc::classify(*m);
        // One member that is not a JSON-RPC message refuses the whole batch, and none of it runs.
        if (!kind) return json_rpc_error(400, jsonrpc::kParseError, "Parse error: Invalid JSON-RPC message");
        requests.push_back(*kind == jsonrpc::Kind::request);
        has_initialize = has_initialize || jsonrpc::is_initialize_request(*m);
    }
    batch.has_requests = std::find(requests.begin(), requests.end(), true) != requests.end();

    // An initialize request must come alone and only once. It skips the session checks, since no
    // session id exists before it.
    if (has_initialize) {
        if (initialized_) return json_rpc_error(400, jsonrpc::kInvalidRequest, "Invalid Request: Server already initialized");
        if (messages.size() > 1) {
            return json_rpc_error(400, jsonrpc::kInvalidRequest, "Invalid Request: Only one initialization request is allowed");
        }
        // Without a new_session_id hook the id is empty. finish_batch then sends no mcp-session-id
        // header, and validate_session refuses every later request, since it rejects an empty
        // header.
        session_id_ = hooks_.new_session_id ? hooks_.new_session_id() : std::string();
        // This is set before on_initialized runs. shared_from_this requires that the transport is
        // already owned by a shared_ptr.
        initialized_ = true;
        if (hooks_.on_initialized) hooks_.on_initialized(session_id_, shared_from_this());
    } else {
        if (auto e = validate_session(req)) return *e;
        if (auto e = validate_protocol_version(req)) return *e;
    }
    return std::nullopt;
}

// One member per call; with a defer the next member waits for the loop's
// next turn, so a batch of large answers does not hold up /health.
void SessionTransport::run_batch(const std::shared_ptr<Batch>& batch) {
    auto& b = *batch;
    while (b.next < b.messages.size()) {
        const std::size_t i = b.next++;
        const ojson& message = *b.messages[i];
        auto busy = [&] {
            b.responses.emplace_back(
                jsonrpc::dump(jsonrpc::make_error(jsonrpc::id_of(message), jsonrpc::kServerError, kBusyMessage)));
        };
        // A request meeting a spent budget is never run. Notifications and responses run whatever
        // the budget, since their answers are not kept.
        if (b.requests[i] && budget_ && !budget_->has_room()) {
            busy();
        } else {
            auto answer = server_->handle_text(message);
            // Answers to anything but a request are discarded, so they take no place in responses.
            if (answer && b.requests[i]) {
                // An answer that would take the budget past its limit (one
                // more whole data set pinned, most often) is dropped unsent.
                auto charge = budget_ ? budget_->charge(*answer) : nullptr;
                if (budget_ && !charge) {
                    busy();
                } else {
                    // The charge stays with the batch, and later with the response's hold, so the
                    // budget counts the answer while either lives.
                    if (charge) b.charges.push_back(std::move(charge));
                    b.responses.push_back(std::move(*answer));
                }
            }
        }
        // No defer is scheduled after the last member, so done runs in the same turn that handles
        // it.
        if (b.defer && b.next < b.messages.size()) {
            // self and batch are captured by shared_ptr, which keeps both alive until the deferred
            // turn. An exception there reaches done as a server error; one thrown in the first,
            // direct call goes to the caller.
            b.defer([self = shared_from_this(), batch] {
                try {
                    self->run_batch(batch);
                } catch (const std::exception& e) {
                    batch->done(server_error(e.what()));
                }
            });
            return;
        }
    }
    b.done(finish_batch(b));
}

HttpResponse SessionTransport::finish_batch(Batch& b) {
    auto& responses = b.responses;
    HttpResponse r;
    // A body of only notifications and responses gets 202 with no body.
    if (!b.has_requests) {
        r.status = 202;
        return r;
    }
    r.status = 200;
    r.headers.emplace_back("Content-Type", "application/json");
    if (!session_id_.empty()) r.headers.emplace_back("mcp-session-id", session_id_);
    TextPieces answer;
    // A single answer is sent bare even when the body was an array: [request, notification] gets
    // one object, not a one-element array.
    if (responses.size() == 1) {
        answer = std::move(responses.front());
    } else {
        // Several answers become "[a,b,c]" in member order.
        answer.append("[");
        for (std::size_t i = 0; i < responses.size(); ++i) {
            if (i > 0) answer.append(",");
            answer.append(std::move(responses[i]));
        }
        answer.append("]");
    }
    // Copying a small answer costs less than gathering its pieces.
    if (answer.size() <= kFlattenLimit) r.body = answer.flatten();
    else r.pieces = std::move(answer);
    // The charges now live as long as the response's hold does.
    if (!b.charges.empty()) r.hold = std::make_shared<std::vector<std::shared_ptr<const void>>>(std::move(b.charges));
    return r;
}

HttpResponse SessionTransport::handle_other(const HttpRequest& req) {
    // A closed session answers 404 to any method, so a second DELETE is refused.
    if (closed_) return json_rpc_error(404, jsonrpc::kSessionNotFound, "Session not found");
    if (req.method == "GET") return handle_get(req);
    if (req.method == "DELETE") return handle_delete(req);
    auto r = json_rpc_error(405, jsonrpc::kServerError, "Method not allowed.");
    r.headers.emplace(r.headers.begin(), "Allow", "GET, POST, DELETE");
    return r;
}

HttpResponse SessionTransport::handle_get(const HttpRequest& req) {
    // Accept is checked before the session, so a client without text/event-stream gets 406 even
    // with a bad id.
    if (req.header("accept").value_or("").find("text/event-stream") == std::string::npos) {
        return json_rpc_error(406, jsonrpc::kServerError, "Not Acceptable: Client must accept text/event-stream");
    }
    if (auto e = validate_session(req)) return *e;
    if (auto e = validate_protocol_version(req)) return *e;
    // stream_ is cleared when the stream ends, so a later GET may open a new one.
    if (stream_) return json_rpc_error(409, jsonrpc::kServerError, "Conflict: Only one SSE stream is allowed per session");

    stream_ = std::make_shared<EventStream>();
    // A weak pointer is used so that an end arriving after the transport is gone calls nothing.
    stream_->on_end([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->on_stream_end();
    });
    HttpResponse r;
    r.status = 200;
    r.headers = {{"Content-Type", "text/event-stream"},
                 {"Cache-Control", "no-cache, no-transform"},
                 {"Connection", "keep-alive"},
                 {"mcp-session-id", session_id_}};
    r.stream = stream_;
    return r;
}

void SessionTransport::on_stream_end() {
    stream_.reset();
    if (hooks_.on_stream_ended) hooks_.on_stream_ended();
}

HttpResponse SessionTransport::handle_delete(const HttpRequest& req) {
    if (auto e = validate_session(req)) return *e;
    if (auto e = validate_protocol_version(req)) return *e;
    close();
    HttpResponse r;
    r.status = 200;
    return r;
}

void SessionTransport::close() {
    // Repeated calls return here, so on_closed is reported at most once.
    if (closed_) return;
    closed_ = true;
    // stream_ is emptied before the stream is closed, and the local pointer keeps the stream alive
    // during close().
    if (auto s = std::move(stream_)) {
        stream_.reset();
        s->close();
    }
    if (hooks_.on_closed) hooks_.on_closed(session_id_);
}

}  // namespace orvyne::service::endpoint
