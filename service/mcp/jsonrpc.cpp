#include "service/mcp/jsonrpc.h"

#include <string>

#include "common/json_text.h"

namespace orvyne::service::mcp::jsonrpc {

namespace {

// Deeper nesting than any MCP message needs; the bound keeps recursive
// walks over the parsed value (dumping, copying) off the end of the stack.
constexpr int kMaxDepth = 512;

bool is_id(const ojson& v) { return v.is_string() || is_integral_number(v); }

Failure invalid(std::string why) { return fail("Invalid Request: " + std::move(why)); }

struct TooDeep {};

}  // namespace

std::string_view code_message(int code) {
    switch (code) {
    case kParseError: return "Parse error";
    case kInvalidRequest: return "Invalid Request";
    case kMethodNotFound: return "Method not found";
    case kInvalidParams: return "Invalid params";
    case kInternalError: return "Internal error";
    default: return "Server error";
    }
}

Result<ojson> parse(std::string_view text) {
    try {
        ojson::parser_callback_t guard = [](int depth, ojson::parse_event_t, ojson&) {
            if (depth > kMaxDepth) throw TooDeep{};
            return true;
        };
        return ojson::parse(text.begin(), text.end(), guard);
    } catch (const TooDeep&) {
        return fail("Parse error: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    } catch (const std::exception& e) {
        return fail("Parse error: " + error_text(e));
    }
}

Result<Kind> classify(const ojson& m) {
    if (!m.is_object()) return invalid("a message must be a JSON object");
    auto version = m.find("jsonrpc");
    if (version == m.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
        return invalid("member \"jsonrpc\" must be \"2.0\"");

    const bool has_id = m.contains("id");
    const bool has_method = m.contains("method");
    const bool has_result = m.contains("result");
    const bool has_error = m.contains("error");

    auto only = [&](std::initializer_list<const char*> allowed) -> Result<void> {
        for (auto it = m.begin(); it != m.end(); ++it) {
            bool ok = false;
            for (const char* a : allowed) ok = ok || it.key() == a;
            if (!ok) return invalid("unexpected member \"" + it.key() + "\"");
        }
        return success();
    };

    if (has_method) {
        if (!m["method"].is_string()) return invalid("member \"method\" must be a string");
        if (auto p = m.find("params"); p != m.end() && !p->is_object())
            return invalid("member \"params\" must be an object");
        if (has_id) {
            if (!is_id(m["id"])) return invalid("member \"id\" must be a string or an integer");
            if (auto r = only({"jsonrpc", "id", "method", "params"}); !r) return fail(r.error());
            return Kind::Request;
        }
        if (auto r = only({"jsonrpc", "method", "params"}); !r) return fail(r.error());
        return Kind::Notification;
    }
    if (has_error) {
        if (has_id && !m["id"].is_null() && !is_id(m["id"]))
            return invalid("member \"id\" must be a string, an integer or null");
        const ojson& e = m["error"];
        auto code = e.is_object() ? e.find("code") : e.end();
        auto message = e.is_object() ? e.find("message") : e.end();
        if (!e.is_object() || code == e.end() || !code->is_number_integer() || message == e.end() ||
            !message->is_string())
            return invalid("member \"error\" must be an object with an integer \"code\" and a string \"message\"");
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (it.key() != "code" && it.key() != "message" && it.key() != "data")
                return invalid("unexpected member \"" + it.key() + "\" in \"error\"");
        }
        if (auto r = only({"jsonrpc", "id", "error"}); !r) return fail(r.error());
        return Kind::ErrorResponse;
    }
    if (has_result) {
        if (!has_id || !is_id(m["id"])) return invalid("member \"id\" must be a string or an integer");
        if (!m["result"].is_object()) return invalid("member \"result\" must be an object");
        if (auto r = only({"jsonrpc", "id", "result"}); !r) return fail(r.error());
        return Kind::Response;
    }
    return invalid("a message needs \"method\", \"result\" or \"error\"");
}

bool is_initialize_request(const ojson& message) {
    auto kind = classify(message);
    return kind && *kind == Kind::Request && message["method"] == "initialize";
}

ojson id_of(const ojson& message) {
    if (!message.is_object()) return nullptr;
    auto it = message.find("id");
    if (it == message.end() || !is_id(*it)) return nullptr;
    return *it;
}

Result<Body> split(ojson body) {
    Body out;
    if (body.is_array()) {
        if (body.empty()) return fail("Invalid Request: empty batch");
        out.batch = true;
        out.messages.reserve(body.size());
        for (auto& m : body) out.messages.push_back(std::move(m));
    } else {
        out.messages.push_back(std::move(body));
    }
    return out;
}

std::optional<ojson> join(std::vector<ojson> answers, bool batch) {
    if (answers.empty()) return std::nullopt;
    if (!batch) return std::move(answers.front());
    ojson array = ojson::array();
    for (auto& a : answers) array.push_back(std::move(a));
    return array;
}

ojson make_result(const ojson& id, ojson result) {
    ojson m = ojson::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["result"] = std::move(result);
    return m;
}

ojson make_error(const ojson& id, int code, std::string_view message, std::optional<ojson> data) {
    ojson error = ojson::object();
    error["code"] = code;
    error["message"] = std::string(message);
    if (data) error["data"] = std::move(*data);
    ojson m = ojson::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["error"] = std::move(error);
    return m;
}

ojson make_request(const ojson& id, std::string_view method, std::optional<ojson> params) {
    ojson m = ojson::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["method"] = std::string(method);
    if (params) m["params"] = std::move(*params);
    return m;
}

ojson make_notification(std::string_view method, std::optional<ojson> params) {
    ojson m = ojson::object();
    m["jsonrpc"] = "2.0";
    m["method"] = std::string(method);
    if (params) m["params"] = std::move(*params);
    return m;
}

std::string dump(const ojson& value) {
    return dump_text(value);
}

}  // namespace orvyne::service::mcp::jsonrpc
