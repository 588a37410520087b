#include "service/extension/reference/relay_body_dom.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include <boost/json/parse.hpp>
#include <nlohmann/json.hpp>

#include "common/json_depth.h"
#include "common/json_number.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace orvyne::service::reference {

namespace {

using ojson = nlohmann::ordered_json;

bool digit(char c) { return c >= '0' && c <= '9'; }

// JSON's number grammar.
bool number_literal(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && digit(s[i])) ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == s.size();
}

// The instance's own parser (the one every message meets on the direct
// path too) keeps a number's decimal exponent in an int and refuses a
// literal whose exponent does not fit; no JSON writer produces one.
bool exponent_fits(std::string_view literal) {
    boost::json::error_code ec;
    boost::json::parse(literal, ec);
    return ec != boost::json::error::exponent_overflow;
}

// The text with every number outside strings replaced by 0, and the
// numbers' literals in the order they came: the DOM parser turns literals
// into doubles (and refuses one beyond the double range), the literals are
// what the number rule reads. A run that is no number is left for the
// parser to refuse.
std::string numbers_taken_out(std::string_view text, std::vector<std::string>& literals) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\' && i + 1 < text.size()) {
                out.append(text.substr(i, 2));
                i += 2;
                continue;
            }
            in_string = c != '"';
        } else if (c == '"') {
            in_string = true;
        } else if (c == '-' || digit(c)) {
            std::size_t end = i;
            while (end < text.size() && (digit(text[end]) || text[end] == '-' || text[end] == '+' || text[end] == '.' ||
                                         text[end] == 'e' || text[end] == 'E'))
                ++end;
            const std::string_view run = text.substr(i, end - i);
            if (number_literal(run)) {
                if (!exponent_fits(run)) throw std::runtime_error("exponent overflow");
                literals.emplace_back(run);
                out.push_back('0');
            } else {
                out.append(run);
            }
            i = end;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

// The DOM parser, each number kept as its literal in a binary value (which
// JSON text cannot hold otherwise).
class LiteralDomParser : public nlohmann::detail::json_sax_dom_parser<ojson> {
public:
    LiteralDomParser(ojson& root, const std::vector<std::string>& literals)
        : json_sax_dom_parser(root, true), literals_(literals) {}
    bool number_integer(number_integer_t) { return number(); }
    bool number_unsigned(number_unsigned_t) { return number(); }
    bool number_float(number_float_t, const string_t&) { return number(); }

private:
    bool number() {
        const std::string& l = literals_.at(next_++);
        binary_t kept(std::vector<std::uint8_t>(l.begin(), l.end()));
        return binary(kept);
    }
    const std::vector<std::string>& literals_;
    std::size_t next_ = 0;
};

std::string literal_of(const ojson& number) {
    const auto& bytes = number.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

void write(std::string& out, const ojson& v) {
    switch (v.type()) {
    case ojson::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [name, value] : v.items()) {
            if (!first) out.push_back(',');
            first = false;
            out.append(dump_text(ojson(name))).push_back(':');
            write(out, value);
        }
        out.push_back('}');
        break;
    }
    case ojson::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& value : v) {
            if (!first) out.push_back(',');
            first = false;
            write(out, value);
        }
        out.push_back(']');
        break;
    }
    case ojson::value_t::binary:
        append_json_number(out, literal_of(v));
        break;
    default:
        out.append(dump_text(v));
    }
}

// The missing-or-empty rule, a number empty when it is written 0 or null.
std::string sender_text(const ojson& message, std::string_view key, std::string_view fallback) {
    auto it = message.find(key);
    if (it == message.end()) return std::string(fallback);
    if (it->is_binary()) {
        std::string text;
        return append_json_number(text, literal_of(*it)) == NumberValue::nonzero ? text : std::string(fallback);
    }
    if (is_falsy(*it)) return std::string(fallback);
    if (it->is_string()) return it->get<std::string>();
    std::string text;
    write(text, *it);
    return text;
}

}  // namespace

DomRelay relay_through_dom(std::string_view payload) {
    DomRelay out;
    ojson message;
    try {
        // The DOM parser stops at a NUL byte as at the end of the text; no
        // JSON text holds one outside a string, nor raw inside one.
        if (!json_depth_within(payload) || payload.find('\0') != std::string_view::npos) {
            out.refused = true;
            return out;
        }
        auto mended = without_lone_surrogates(payload);
        std::vector<std::string> literals;
        const std::string text = numbers_taken_out(mended ? std::string_view(*mended) : payload, literals);
        LiteralDomParser parser(message, literals);
        if (!ojson::sax_parse(text, &parser)) {
            out.refused = true;
            return out;
        }
    } catch (const std::exception&) {
        out.refused = true;
        return out;
    }
    if (!message.is_object()) return out;
    auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return out;
    const auto& t = type->get_ref<const std::string&>();
    if (t != "treeUpdate" && t != "treeResponse") return out;
    out.browserId = sender_text(message, "browserId", "unknown");
    out.browserBrand = sender_text(message, "browserBrand", "Unknown");
    std::string body = "{";
    auto data = message.find("data");
    if (data != message.end()) {
        body += "\"data\":";
        write(body, *data);
        body += ",";
    }
    body += "\"browserId\":" + dump_text(ojson(out.browserId)) +
            ",\"browserBrand\":" + dump_text(ojson(out.browserBrand)) + "}";
    out.body = std::move(body);
    return out;
}

}  // namespace orvyne::service::reference
