#include "service/endpoint/session_transport.h"

#include <algorithm>
#include <array>

#include "common/ascii.h"
#include "common/json_text.h"

namespace orvyne::service::endpoint {

namespace {

constexpr std::size_t kMaxBatch = 100;
constexpr std::size_t kFlattenLimit = 64 * 1024;
constexpr std::array<std::string_view, 5> kSupportedVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                 "2024-11-05", "2024-10-07"};

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}


enum class Kind { invalid, request, notification, response };

bool valid_id(const ojson& id) { return id.is_string() || id.is_number(); }

Kind classify(const ojson& m) {
    if (!m.is_object()) return Kind::invalid;
    auto v = m.find("jsonrpc");
    if (v == m.end() || !v->is_string() || v->get_ref<const std::string&>() != "2.0") return Kind::invalid;
    if (auto method = m.find("method"); method != m.end()) {
        if (!method->is_string()) return Kind::invalid;
        if (auto p = m.find("params"); p != m.end() && !p->is_object()) return Kind::invalid;
        if (auto id = m.find("id"); id != m.end()) return valid_id(*id) ? Kind::request : Kind::invalid;
        return Kind::notification;
    }
    auto id = m.find("id");
    if (m.contains("result")) {
        return id != m.end() && valid_id(*id) && m["result"].is_object() ? Kind::response : Kind::invalid;
    }
    if (auto err = m.find("error"); err != m.end()) {
        if (!err->is_object() || !err->contains("code") || !(*err)["code"].is_number_integer() ||
            !err->contains("message") || !(*err)["message"].is_string()) {
            return Kind::invalid;
        }
        return id == m.end() || id->is_null() || valid_id(*id) ? Kind::response : Kind::invalid;
    }
    return Kind::invalid;
}

bool is_initialize(const ojson& m) {
    return classify(m) == Kind::request && m["method"] == "initialize";
}

}  // namespace

bool is_json_content_type(const std::optional<std::string>& ct) {
    if (!ct) return false;
    std::string_view v = *ct;
    auto semi = v.find(';');
    return ascii_lower(trim(v.substr(0, semi))) == "application/json";
}

bool is_supported_protocol_version(std::string_view version) {
    return std::find(kSupportedVersions.begin(), kSupportedVersions.end(), version) != kSupportedVersions.end();
}

HttpResponse json_rpc_error(unsigned status, int code, std::string_view message) {
    ojson body = {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}, {"id", nullptr}};
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = dump_text(body);
    return r;
}

SessionTransport::SessionTransport(std::unique_ptr<mcp::McpServer> server, Hooks hooks)
    : server_(std::move(server)), hooks_(std::move(hooks)) {}

SessionTransport::~SessionTransport() = default;

std::optional<HttpResponse> SessionTransport::validate_session(const HttpRequest& req) const {
    if (!initialized_) return json_rpc_error(400, -32000, "Bad Request: Server not initialized");
    auto id = req.header("mcp-session-id");
    if (!id || id->empty()) return json_rpc_error(400, -32000, "Bad Request: Mcp-Session-Id header is required");
    if (*id != session_id_) return json_rpc_error(404, -32001, "Session not found");
    return std::nullopt;
}

std::optional<HttpResponse> SessionTransport::validate_protocol_version(const HttpRequest& req) const {
    auto v = req.header("mcp-protocol-version");
    if (!v || is_supported_protocol_version(*v)) return std::nullopt;
    std::string supported;
    for (auto s : kSupportedVersions) {
        if (!supported.empty()) supported += ", ";
        supported += s;
    }
    return json_rpc_error(400, -32000,
                          "Bad Request: Unsupported protocol version: " + *v + " (supported versions: " + supported +
                              ")");
}

HttpResponse SessionTransport::handle_post(const HttpRequest& req, const std::optional<ojson>& body) {
    if (closed_) return json_rpc_error(404, -32001, "Session not found");

    auto accept = req.header("accept").value_or("");
    if (accept.find("application/json") == std::string::npos ||
        accept.find("text/event-stream") == std::string::npos) {
        return json_rpc_error(406, -32000,
                              "Not Acceptable: Client must accept both application/json and text/event-stream");
    }
    if (!is_json_content_type(req.header("content-type"))) {
        return json_rpc_error(415, -32000, "Unsupported Media Type: Content-Type must be application/json");
    }
    if (!body) return json_rpc_error(400, -32700, "Parse error: Invalid JSON");
    if (body->is_array() && body->size() > kMaxBatch) {
        return json_rpc_error(400, -32600,
                              "Invalid Request: Batch must not exceed " + std::to_string(kMaxBatch) + " messages");
    }

    std::vector<const ojson*> messages;
    if (body->is_array()) {
        for (const auto& m : *body) messages.push_back(&m);
    } else {
        messages.push_back(&*body);
    }
    bool has_requests = false;
    bool has_initialize = false;
    for (const ojson* m : messages) {
        Kind k = classify(*m);
        if (k == Kind::invalid) return json_rpc_error(400, -32700, "Parse error: Invalid JSON-RPC message");
        has_requests = has_requests || k == Kind::request;
        has_initialize = has_initialize || is_initialize(*m);
    }

    if (has_initialize) {
        if (initialized_) return json_rpc_error(400, -32600, "Invalid Request: Server already initialized");
        if (messages.size() > 1) {
            return json_rpc_error(400, -32600, "Invalid Request: Only one initialization request is allowed");
        }
        session_id_ = hooks_.new_session_id ? hooks_.new_session_id() : std::string();
        initialized_ = true;
        if (hooks_.on_initialized) hooks_.on_initialized(session_id_);
    } else {
        if (auto e = validate_session(req)) return *e;
        if (auto e = validate_protocol_version(req)) return *e;
    }

    std::vector<TextPieces> responses;
    for (const ojson* m : messages) {
        auto answer = server_->handle_text(*m);
        if (answer && classify(*m) == Kind::request) responses.push_back(std::move(*answer));
    }

    HttpResponse r;
    if (!has_requests) {
        r.status = 202;
        return r;
    }
    r.status = 200;
    r.headers.emplace_back("Content-Type", "application/json");
    if (!session_id_.empty()) r.headers.emplace_back("mcp-session-id", session_id_);
    TextPieces answer;
    if (responses.size() == 1) {
        answer = std::move(responses.front());
    } else {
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
    return r;
}

HttpResponse SessionTransport::handle_other(const HttpRequest& req) {
    if (closed_) return json_rpc_error(404, -32001, "Session not found");
    if (req.method == "GET") return handle_get(req);
    if (req.method == "DELETE") return handle_delete(req);
    auto r = json_rpc_error(405, -32000, "Method not allowed.");
    r.headers.emplace(r.headers.begin(), "Allow", "GET, POST, DELETE");
    return r;
}

HttpResponse SessionTransport::handle_get(const HttpRequest& req) {
    if (req.header("accept").value_or("").find("text/event-stream") == std::string::npos) {
        return json_rpc_error(406, -32000, "Not Acceptable: Client must accept text/event-stream");
    }
    if (auto e = validate_session(req)) return *e;
    if (auto e = validate_protocol_version(req)) return *e;
    if (stream_) return json_rpc_error(409, -32000, "Conflict: Only one SSE stream is allowed per session");

    stream_ = std::make_shared<EventStream>();
    std::weak_ptr<int> alive = alive_;
    stream_->on_end([this, alive] {
        if (!alive.expired()) stream_.reset();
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

HttpResponse SessionTransport::handle_delete(const HttpRequest& req) {
    if (auto e = validate_session(req)) return *e;
    if (auto e = validate_protocol_version(req)) return *e;
    close();
    HttpResponse r;
    r.status = 200;
    return r;
}

void SessionTransport::close() {
    if (closed_) return;
    closed_ = true;
    if (auto s = std::move(stream_)) {
        stream_.reset();
        s->close();
    }
    if (hooks_.on_closed) hooks_.on_closed(session_id_);
}

}  // namespace orvyne::service::endpoint
