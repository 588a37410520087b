/*
 * Re-serializes a JSON text compactly while Boost.JSON's event parser streams it through the
 * handler, which writes each event straight into out. A stack of open containers tracks where
 * commas go and, for objects, each member's name and the byte range of its value inside out. When
 * an object that named a member twice closes, its bytes in out are replaced by one member per
 * name, in first-appearance order, holding the bytes of that name's last value. Inner objects
 * close before outer ones, so the value slices copied are already rewritten.
 */
#include "common/json_unique_members.h"

#include <cstdint>
#include <exception>
#include <unordered_map>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "common/json_escape.h"
#include "common/json_event_handler.h"

namespace orvyne {

namespace {

// Writes the document compact as it is read; an object that named a member
// twice is written again when it closes, from the values it holds already
// (written compact, with their own objects rewritten when they closed).
struct UniqueMembersHandler : JsonEventHandlerBase {

    struct Member {
        std::string name;
        // Byte offsets in out of this member's value: both are set just after the colon, and the
        // end moves when the value finishes.
        std::size_t value_begin = 0, value_end = 0;
        bool first = true;  // the first member of its name
    };
    struct Open {
        bool object = false;
        bool first = true;
        bool repeated = false;
        // Offset in out of the container's opening bracket; an object rewrite truncates out back
        // to here.
        std::size_t begin = 0;
        std::vector<Member> members;
        std::unordered_map<std::string, std::size_t> last;  // name → its last member
    };

    std::string out;
    std::vector<Open> open;
    // Name and number text gathered across parser parts until the final part arrives.
    std::string key, number;
    // Set once a string value's opening quote is written, so later parts of the same string add no
    // second quote.
    bool in_string = false;

    explicit UniqueMembersHandler(std::size_t size_hint) { out.reserve(size_hint); }

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_comment_part(sv, ec_t&) { return true; }
    bool on_comment(sv, ec_t&) { return true; }
    bool on_object_begin(ec_t&) { return begin_container(true), true; }
    bool on_object_end(std::size_t, ec_t&) { return end_object(), true; }
    bool on_array_begin(ec_t&) { return begin_container(false), true; }
    bool on_array_end(std::size_t, ec_t&) {
        out.push_back(']');
        // Popped before value_done so the end offset is recorded on the enclosing object's member,
        // not on the array.
        open.pop_back();
        return value_done(), true;
    }
    bool on_key_part(sv s, std::size_t, ec_t&) { return key.append(s.data(), s.size()), true; }
    bool on_key(sv s, std::size_t, ec_t&) {
        key.append(s.data(), s.size());
        take_key();
        key.clear();
        return true;
    }
    bool on_string_part(sv s, std::size_t, ec_t&) { return string_piece(s), true; }
    bool on_string(sv s, std::size_t, ec_t&) {
        string_piece(s);
        in_string = false;
        out.push_back('"');
        return value_done(), true;
    }
    bool on_number_part(sv s, ec_t&) { return number.append(s.data(), s.size()), true; }
    bool on_int64(std::int64_t, sv s, ec_t&) { return number_end(s), true; }
    bool on_uint64(std::uint64_t, sv s, ec_t&) { return number_end(s), true; }
    bool on_double(double, sv s, ec_t&) { return number_end(s), true; }
    bool on_bool(bool b, ec_t&) { return literal(b ? "true" : "false"), true; }
    bool on_null(ec_t&) { return literal("null"), true; }

    // Before a value: the comma in an array (an object's member wrote its
    // own with the name).
    void value_begins() {
        // Top-level values and object members get no comma here.
        if (open.empty() || open.back().object) return;
        if (!open.back().first) out.push_back(',');
        open.back().first = false;
    }
    void value_done() {
        // Runs after every finished value; inside an object it records where the current member's
        // value ends.
        if (!open.empty() && open.back().object) open.back().members.back().value_end = out.size();
    }
    void begin_container(bool object) {
        value_begins();
        Open o;
        o.object = object;
        o.begin = out.size();
        open.push_back(std::move(o));
        out.push_back(object ? '{' : '[');
    }
    void take_key() {
        Open& o = open.back();
        if (!o.first) out.push_back(',');
        o.first = false;
        out.push_back('"');
        append_json_escaped(out, key);
        out.append("\":");
        // try_emplace keeps the index of a new name; a repeat points last at the new member and
        // marks the object for rewriting, and the member records whether it came first.
        auto [at, added] = o.last.try_emplace(key, o.members.size());
        if (!added) {
            at->second = o.members.size();
            o.repeated = true;
        }
        o.members.push_back({key, out.size(), out.size(), added});
    }
    void end_object() {
        Open& o = open.back();
        if (o.repeated) {
            std::string text = "{";
            for (const Member& m : o.members) {
                if (!m.first) continue;
                if (text.size() > 1) text.push_back(',');
                text.push_back('"');
                append_json_escaped(text, m.name);
                text.append("\":");
                // For {"a":1,"b":2,"a":3}, the members are a, b, a and last["a"] is 2, so the loop
                // writes "a":3 then "b":2 and skips the third member as not first.
                const Member& v = o.members[o.last.at(m.name)];
                text.append(out, v.value_begin, v.value_end - v.value_begin);
            }
            text.push_back('}');
            // Every byte from the brace on belongs to this object; the offsets that enclosing
            // objects recorded lie at or before o.begin, so they stay valid.
            out.resize(o.begin);
            out.append(text);
        } else {
            out.push_back('}');
        }
        open.pop_back();
        value_done();
    }
    void string_piece(sv s) {
        if (!in_string) {
            value_begins();
            in_string = true;
            out.push_back('"');
        }
        append_json_escaped(out, {s.data(), s.size()});
    }
    void number_end(sv s) {
        number.append(s.data(), s.size());
        // Numbers are written verbatim from the source text, not re-formatted from the parsed
        // value.
        literal(number);
        number.clear();
    }
    void literal(std::string_view text) {
        value_begins();
        out.append(text);
        value_done();
    }
};

}  // namespace

Result<std::string> with_unique_members(std::string_view text, std::size_t max_depth) {
    boost::json::parse_options options;
    options.max_depth = max_depth;
    // The extra argument goes to the handler's constructor as its size hint, so out is reserved
    // for the input size.
    boost::json::basic_parser<UniqueMembersHandler> parser(options, text.size());
    boost::json::error_code ec;
    std::size_t n = 0;
    try {
        // false tells the parser that no more input follows, so the text must hold one complete
        // value.
        n = parser.write_some(false, text.data(), text.size(), ec);
    } catch (const std::exception& e) {
        // Exceptions thrown while parsing or writing, such as an allocation failure, become a
        // Failure instead of propagating.
        return fail(e.what());
    }
    // Bytes left after a complete value are refused; n then names the byte in the message.
    if (!ec && n < text.size()) ec = boost::json::error::extra_data;
    if (!ec && !parser.done()) ec = boost::json::error::incomplete;
    if (ec == boost::json::error::too_deep) return fail("nesting deeper than " + std::to_string(max_depth) + " levels");
    if (ec) return fail(ec.message() + " at byte " + std::to_string(n));
    return std::move(parser.handler().out);
}

}  // namespace orvyne
