#include "service/bridge/jsonrpc_message.h"

#include <initializer_list>
#include <string>

#include "common/json_depth.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace orvyne::service::bridge {
namespace {

bool is_id(const ojson& v) { return v.is_string() || is_integral_number(v); }

Result<void> only_members(const ojson& v, std::initializer_list<std::string_view> allowed) {
    for (auto it = v.begin(); it != v.end(); ++it) {
        bool ok = false;
        for (auto a : allowed) ok = ok || it.key() == a;
        if (!ok) return fail("unexpected member \"" + it.key() + "\"");
    }
    return success();
}

// params of a request or notification: an object whose _meta, if present, is
// an object with a string or integer progressToken.
Result<void> check_params(const ojson& v) {
    auto p = v.find("params");
    if (p == v.end()) return success();
    if (!p->is_object()) return fail("\"params\" is not an object");
    auto meta = p->find("_meta");
    if (meta == p->end()) return success();
    if (!meta->is_object()) return fail("\"params._meta\" is not an object");
    auto token = meta->find("progressToken");
    if (token != meta->end() && !is_id(*token))
        return fail("\"params._meta.progressToken\" is not a string or an integer");
    return success();
}

Result<ojson> parse_json(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("invalid JSON: not valid UTF-8");
    if (!json_depth_within(text))
        return fail("invalid JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    try {
        auto mended = without_lone_surrogates(text);
        return ojson::parse(mended ? std::string_view(*mended) : text);
    } catch (const std::exception& e) {
        return fail("invalid JSON: " + error_text(e));
    }
}

}  // namespace

Result<MessageKind> check_message(const ojson& v) {
    if (!v.is_object()) return fail("not a JSON-RPC message: not an object");
    auto bad = [](const std::string& why) { return fail("not a JSON-RPC message: " + why); };
    auto ver = v.find("jsonrpc");
    if (ver == v.end() || *ver != "2.0") return bad("\"jsonrpc\" is not \"2.0\"");
    auto id = v.find("id");
    auto method = v.find("method");
    if (method != v.end()) {
        if (!method->is_string()) return bad("\"method\" is not a string");
        auto p = check_params(v);
        if (!p) return bad(p.error());
        if (id == v.end()) {
            auto m = only_members(v, {"jsonrpc", "method", "params"});
            if (!m) return bad(m.error());
            return MessageKind::notification;
        }
        if (!is_id(*id)) return bad("\"id\" is not a string or an integer");
        auto m = only_members(v, {"jsonrpc", "id", "method", "params"});
        if (!m) return bad(m.error());
        return MessageKind::request;
    }
    if (auto r = v.find("result"); r != v.end()) {
        if (id == v.end() || !is_id(*id)) return bad("\"id\" is not a string or an integer");
        if (!r->is_object()) return bad("\"result\" is not an object");
        auto m = only_members(v, {"jsonrpc", "id", "result"});
        if (!m) return bad(m.error());
        return MessageKind::result;
    }
    if (auto e = v.find("error"); e != v.end()) {
        if (id != v.end() && !is_id(*id)) return bad("\"id\" is not a string or an integer");
        if (!e->is_object()) return bad("\"error\" is not an object");
        auto code = e->find("code");
        if (code == e->end() || !is_integral_number(*code)) return bad("\"error.code\" is not an integer");
        auto msg = e->find("message");
        if (msg == e->end() || !msg->is_string()) return bad("\"error.message\" is not a string");
        auto m = only_members(v, {"jsonrpc", "id", "error"});
        if (!m) return bad(m.error());
        return MessageKind::error;
    }
    return bad("no \"method\", \"result\" or \"error\"");
}

Result<ojson> parse_message(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return parsed;
    auto kind = check_message(*parsed);
    if (!kind) return fail(kind.error());
    return parsed;
}

Result<std::vector<ojson>> parse_messages(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return fail(parsed.error());
    std::vector<ojson> out;
    if (parsed->is_array()) {
        for (auto& m : *parsed) out.push_back(std::move(m));
    } else {
        out.push_back(std::move(*parsed));
    }
    for (const auto& m : out) {
        auto kind = check_message(m);
        if (!kind) return fail(kind.error());
    }
    return out;
}

ojson forward_error_reply(const ojson& id, std::string_view error_text) {
    ojson reply = ojson::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = ojson::object();
    reply["error"]["code"] = -32603;
    reply["error"]["message"] =
        "Orvyne bridge: " + std::string(error_text) + ". Make sure the Orvyne extension is open.";
    return reply;
}

}  // namespace orvyne::service::bridge
