// Small rules for JSON text that the installer and the service share, so that
// every place writes, reads and reports JSON the same way.
#pragma once

#include <cmath>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvyne {

// Compact JSON text (or indented, with `indent` >= 0; all non-ASCII as \u
// escapes with `ascii_only`). Invalid UTF-8 in a string becomes U+FFFD
// instead of throwing: outside text must never stop an answer, a log line or
// a config file from being written.
template <class Json>
std::string dump_text(const Json& value, int indent = -1, bool ascii_only = false) {
    return value.dump(indent, ' ', ascii_only, Json::error_handler_t::replace);
}

// An exception's text as a user reads it: nlohmann's "[json.exception.x.y] "
// tag is dropped, anything else is kept as it is.
std::string error_text(const std::exception& e);
std::string error_text(std::string_view what);

// A number with no fraction: an integer, or a finite double such as 3.0
// (JavaScript writes every number as a double).
template <class Json>
bool is_integral_number(const Json& v) {
    if (v.is_number_integer()) return true;
    if (!v.is_number_float()) return false;
    const double d = v.template get<double>();
    return std::isfinite(d) && std::trunc(d) == d;
}

// JavaScript's falsiness for a JSON value: null, false, 0 and "" (arrays and
// objects, even empty ones, are truthy).
template <class Json>
bool is_falsy(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.template get<bool>();
    if (v.is_number()) return v.template get<double>() == 0.0;
    if (v.is_string()) return v.template get_ref<const std::string&>().empty();
    return false;
}

// The text of `object[key]` under the missing-or-empty rule: absent or falsy
// gives the fallback; a string is used as it is; any other value as its
// compact JSON text. A non-object gives the fallback.
template <class Json>
std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    auto it = object.find(key);
    if (it == object.end() || is_falsy(*it)) return std::string(fallback);
    if (it->is_string()) return it->template get<std::string>();
    return dump_text(*it);
}

}  // namespace orvyne
