/*
 * Implements the checks behind what the bridge accepts as a message. parse_json() screens the text
 * for UTF-8 validity and nesting depth before parsing, check_message() adds the progress-token
 * rule to classify(), and parse_message() and parse_messages() chain the two. Failures come back
 * as Result errors whose text is meant for reporting.
 */
#include "service/bridge/jsonrpc_message.h"

#include <string>

#include "common/json_depth.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace orvyne::service::bridge {
namespace {

namespace jsonrpc = mcp::jsonrpc;

// On top of the shared rule: params._meta, when present, is an object whose
// progressToken, when present, is a string or an integer.
Result<void> check_progress_token(const ojson& m) {
    auto p = m.find("params");
    if (p == m.end()) return success();
    auto meta = p->find("_meta");
    if (meta == p->end()) return success();
    if (!meta->is_object()) return fail("Invalid Request: member \"params._meta\" must be an object");
    auto token = meta->find("progressToken");
    // The token is held to the same kinds as an id, which is_id checks.
    if (token != meta->end() && !jsonrpc::is_id(*token))
        return fail("Invalid Request: member \"params._meta.progressToken\" must be a string or an integer");
    return success();
}

Result<ojson> parse_json(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("invalid JSON: not valid UTF-8");
    // Depth is checked on the text itself, before any value is built.
    if (!json_depth_within(text))
        return fail("invalid JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    try {
        // When a mended copy comes back, that copy is parsed instead of the text.
        auto mended = without_lone_surrogates(text);
        return ojson::parse(mended ? std::string_view(*mended) : text);
    } catch (const std::exception& e) {
        return fail("invalid JSON: " + error_text(e));
    }
}

}  // namespace

Result<jsonrpc::Kind> check_message(const ojson& v) {
    auto kind = jsonrpc::classify(v);
    if (!kind) return kind;
    // Responses are not checked for a progress token; only requests and notifications are.
    if (*kind == jsonrpc::Kind::request || *kind == jsonrpc::Kind::notification) {
        if (auto token = check_progress_token(v); !token) return fail(token.error());
    }
    return kind;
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
    // A top-level array is taken as a batch, one message per element; an empty array gives an
    // empty list and succeeds.
    if (parsed->is_array()) {
        for (auto& m : *parsed) out.push_back(std::move(m));
    } else {
        out.push_back(std::move(*parsed));
    }
    for (const auto& m : out) {
        auto kind = check_message(m);
        // One bad element fails the whole body, and none of its messages is returned.
        if (!kind) return fail(kind.error());
    }
    return out;
}

ojson forward_error_reply(const ojson& id, std::string_view error_text) {
    return jsonrpc::make_error(id, jsonrpc::kInternalError,
                               "Orvyne bridge: " + std::string(error_text) + ". Make sure the Orvyne extension is open.");
}

}  // namespace orvyne::service::bridge
