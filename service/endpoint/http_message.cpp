/*
 * Provides header lookup, a JSON content-type check, builders for error answers, and the one-time
 * ending of an EventStream.
 */
#include "service/endpoint/http_message.h"

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "common/json_text.h"
#include "service/mcp/jsonrpc.h"

namespace orvyne::service::endpoint {

// A repeated name adds ", " and the new value to the first entry, so header() returns one combined
// value.
void HttpRequest::add_header(std::string name, std::string_view value) {
    name = ascii_lower(name);
    for (auto& [n, v] : headers) {
        if (n == name) {
            v.append(", ").append(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::string(value));
}

// The match is exact, so callers pass lower-case names. Response lookup below ignores case because
// response names keep their given case.
std::optional<std::string> HttpRequest::header(std::string_view lower_name) const {
    for (const auto& [n, v] : headers) {
        if (n == lower_name) return v;
    }
    return std::nullopt;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (ascii_iequals(n, name)) return v;
    }
    return std::nullopt;
}

// For example, "Application/JSON ; charset=utf-8" is cut at ';' and trimmed to "Application/JSON",
// which matches. A value that is blank before ';' gives false.
bool is_json_content_type(const std::optional<std::string>& content_type) {
    if (!content_type) return false;
    std::string_view v = *content_type;
    v = v.substr(0, v.find(';'));
    const auto first = v.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    v = v.substr(first, v.find_last_not_of(" \t") - first + 1);
    return ascii_iequals(v, "application/json");
}

HttpResponse json_rpc_error(unsigned status, int code, std::string_view message) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = mcp::jsonrpc::dump(mcp::jsonrpc::make_refusal(code, message));
    return r;
}

HttpResponse server_error(std::string_view what) {
    HttpResponse r;
    r.status = 500;
    r.body = dump_text(nlohmann::ordered_json{{"error", what}});
    return r;
}

void EventStream::close() {
    if (ended_ || close_requested_) return;
    close_requested_ = true;
    if (closer_) {
        // The closer is cleared before it runs, so a re-entrant close() or ended() finds none. The
        // stream ends only once the connection calls ended().
        auto closer = std::move(closer_);
        closer_ = nullptr;
        closer();
    } else {
        ended();
    }
}

void EventStream::ended() {
    if (ended_) return;
    ended_ = true;
    closer_ = nullptr;
    // ended_ is already set and the handlers are moved out, so re-entry returns early and a
    // handler added meanwhile is not run.
    auto handlers = std::move(on_end_);
    on_end_.clear();
    for (auto& h : handlers) h();
}

}  // namespace orvyne::service::endpoint
