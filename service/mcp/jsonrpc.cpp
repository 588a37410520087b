/*
 * Checks and builds JSON-RPC messages for the transports and the protocol server. classify() tests
 * one message in a fixed order: "jsonrpc" first, then whichever of "method", "error" or "result"
 * it finds first in that order, then the allowed members for that kind. It fails with the first
 * rule broken. is_initialize_request() and the protocol server both rely on that verdict. id_of()
 * still returns an id from a message that failed, so the error answer can be addressed. The make_*
 * helpers build the answer objects in a fixed member order.
 */
#include "service/mcp/jsonrpc.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "common/json_text.h"

namespace orvyne::service::mcp {

const std::vector<std::string>& supported_protocol_versions() {
    // Built once on the first call; the order is newest first, and negotiate_protocol_version
    // falls back to front().
    static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                      "2024-10-07"};
    return versions;
}

bool is_supported_protocol_version(std::string_view version) {
    const auto& all = supported_protocol_versions();
    // An exact string comparison: a version with other case or extra spaces is unsupported.
    return std::find(all.begin(), all.end(), version) != all.end();
}

namespace jsonrpc {

namespace {

// Gives every structural failure the "Invalid Request: " prefix that callers pass on with
// kInvalidRequest.
Failure invalid(std::string why) { return fail("Invalid Request: " + std::move(why)); }

// Reports the first member not in `allowed`, in the message's own member order (ordered_json keeps
// it). For example {"jsonrpc","id","method","x"} fails with: unexpected member "x".
Result<void> only(const ojson& m, std::initializer_list<const char*> allowed) {
    for (auto it = m.begin(); it != m.end(); ++it) {
        bool ok = false;
        for (const char* a : allowed) ok = ok || it.key() == a;
        if (!ok) return invalid("unexpected member \"" + it.key() + "\"");
    }
    return success();
}

}  // namespace

bool is_integer(const ojson& v) { return is_integral_number(v); }

bool is_id(const ojson& v) { return v.is_string() || is_integer(v); }

Result<Kind> classify(const ojson& m) {
    if (!m.is_object()) return invalid("a message must be a JSON object");
    auto version = m.find("jsonrpc");
    if (version == m.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
        return invalid("member \"jsonrpc\" must be \"2.0\"");

    const auto id = m.find("id");
    const bool has_id = id != m.end();

    // The kind is chosen by the first of method, error or result that is present, so
    // {"jsonrpc":"2.0","method":"m","result":{}} is judged as a notification and then fails only()
    // on "result".
    if (auto method = m.find("method"); method != m.end()) {
        if (!method->is_string()) return invalid("member \"method\" must be a string");
        // A params member that is present but null fails too; only an absent params is accepted.
        if (auto p = m.find("params"); p != m.end() && !p->is_object())
            return invalid("member \"params\" must be an object");
        if (has_id) {
            if (!is_id(*id)) return invalid("member \"id\" must be a string or an integer");
            if (auto r = only(m, {"jsonrpc", "id", "method", "params"}); !r) return fail(r.error());
            return Kind::request;
        }
        if (auto r = only(m, {"jsonrpc", "method", "params"}); !r) return fail(r.error());
        return Kind::notification;
    }
    // Unlike a response, an error response may have no id or a null id, since an unreadable
    // request has none to echo.
    if (auto e = m.find("error"); e != m.end()) {
        if (has_id && !id->is_null() && !is_id(*id))
            return invalid("member \"id\" must be a string, an integer or null");
        // When "error" is no object, both iterators are its end, so the combined test below fails.
        auto code = e->is_object() ? e->find("code") : e->end();
        auto message = e->is_object() ? e->find("message") : e->end();
        if (!e->is_object() || code == e->end() || !is_integer(*code) || message == e->end() || !message->is_string())
            return invalid("member \"error\" must be an object with an integer \"code\" and a string \"message\"");
        for (auto it = e->begin(); it != e->end(); ++it) {
            if (it.key() != "code" && it.key() != "message" && it.key() != "data")
                return invalid("unexpected member \"" + it.key() + "\" in \"error\"");
        }
        if (auto r = only(m, {"jsonrpc", "id", "error"}); !r) return fail(r.error());
        return Kind::error_response;
    }
    if (auto result = m.find("result"); result != m.end()) {
        // A response needs a real id: a missing or null one is refused here.
        if (!has_id || !is_id(*id)) return invalid("member \"id\" must be a string or an integer");
        if (!result->is_object()) return invalid("member \"result\" must be an object");
        if (auto r = only(m, {"jsonrpc", "id", "result"}); !r) return fail(r.error());
        return Kind::response;
    }
    return invalid("a message needs \"method\", \"result\" or \"error\"");
}

bool is_initialize_request(const ojson& message) {
    auto kind = classify(message);
    // Classifying first guarantees an object with a string "method", so the const lookup below
    // reads a member that exists.
    return kind && *kind == Kind::request && message["method"] == "initialize";
}

ojson id_of(const ojson& message) {
    if (!message.is_object()) return nullptr;
    auto it = message.find("id");
    // An id of the wrong type, such as 1.5 or an object, yields null just like a missing one.
    if (it == message.end() || !is_id(*it)) return nullptr;
    return *it;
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
    // Set only when given; a given JSON null is still added as "data": null.
    if (data) error["data"] = std::move(*data);
    ojson m = ojson::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["error"] = std::move(error);
    return m;
}

ojson make_refusal(int code, std::string_view message) {
    ojson error = ojson::object();
    error["code"] = code;
    error["message"] = std::string(message);
    ojson m = ojson::object();
    m["jsonrpc"] = "2.0";
    m["error"] = std::move(error);
    // Set after "error" so it is written last, the order make_refusal promises.
    m["id"] = nullptr;
    return m;
}

std::string dump(const ojson& value) {
    return dump_text(value);
}

}  // namespace jsonrpc
}  // namespace orvyne::service::mcp
