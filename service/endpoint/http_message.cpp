#include "service/endpoint/http_message.h"

#include "common/ascii.h"

namespace orvyne::service::endpoint {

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

void EventStream::close() {
    if (ended_ || close_requested_) return;
    close_requested_ = true;
    if (closer_) {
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
    auto handlers = std::move(on_end_);
    on_end_.clear();
    for (auto& h : handlers) h();
}

}  // namespace orvyne::service::endpoint
