/*
 * Parses JSON with comments into a tree of byte offsets over the original text, then edits that
 * text by splicing strings in at those offsets, so comments, layout and line endings outside the
 * touched member stay as they were. Parser records each value's begin and end, each member's key
 * start and comma, and the decoded key. The layout helpers read the file's indentation unit and
 * newline style. insertion and removal turn one change into Cuts, which apply splices from the
 * back. upsert_member adds or replaces one member inside a named container object, and
 * remove_member takes it out again, also undoing a container or whole file that the insertion
 * would have created.
 */
#include "installer/install/jsonc_edit.h"

#include <algorithm>
#include <cstring>

#include "common/json_depth.h"
#include "common/json_text.h"

namespace orvyne::installer::jsonc {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// is_blank leaves out line breaks, so it measures indentation within a single line.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for any non-hex byte, which hex4 treats as a failure.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code point as 1 to 4 UTF-8 bytes; e.g. 0xE9 is below 0x800 and gives 0xC3 0xA9.
// Callers pass at most 0x10FFFF, the largest value a surrogate pair can build.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Recursive descent over the text; `error_` is the offset of the first byte
// that does not fit.
class Parser {
public:
    explicit Parser(std::string_view text) : t_(text) {}

    // Text holding only white space and comments yields an empty optional rather than an error;
    // anything after the root value other than white space or comments fails at its offset.
    Result<std::optional<Value>> run() {
        size_t pos = 0;
        if (!skip(pos)) return fail(position_text(t_, error_));
        if (pos == t_.size()) return std::optional<Value>{};
        Value root;
        if (!value(pos, root, 0)) return fail(position_text(t_, error_));
        if (!skip(pos)) return fail(position_text(t_, error_));
        if (pos != t_.size()) return fail(position_text(t_, pos));
        return std::optional<Value>(std::move(root));
    }

    // Scans the string at pos (a quotation mark); decoded gets its text.
    bool string(size_t& pos, std::string* decoded) {
        // Steps over the opening quotation mark, which every caller has already found at pos.
        ++pos;
        while (pos < t_.size()) {
            const char c = t_[pos];
            if (c == '"') {
                ++pos;
                return true;
            }
            // Raw control bytes below 0x20 are refused inside a string, as in plain JSON.
            if (static_cast<unsigned char>(c) < 0x20) return failed(pos);
            if (c != '\\') {
                if (decoded) decoded->push_back(c);
                ++pos;
                continue;
            }
            if (pos + 1 >= t_.size()) return failed(pos);
            const char e = t_[pos + 1];
            const char* simple = "\"\\/bfnrt";
            const char* plain = "\"\\/\b\f\n\r\t";
            // strchr also matches the terminating NUL, so e == '\0' is excluded explicitly; plain
            // holds each decoded byte at the same index as its escape letter in simple.
            if (const char* at = std::strchr(simple, e); at && e != '\0') {
                if (decoded) decoded->push_back(plain[at - simple]);
                pos += 2;
                continue;
            }
            if (e != 'u') return failed(pos + 1);
            unsigned code = 0;
            if (!hex4(pos + 2, code)) return failed(pos);
            pos += 6;
            if (code >= 0xD800 && code < 0xDC00) {
                unsigned low = 0;
                if (pos + 1 >= t_.size() || t_[pos] != '\\' || t_[pos + 1] != 'u' || !hex4(pos + 2, low) ||
                    low < 0xDC00 || low > 0xDFFF)
                    return failed(pos);
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                pos += 6;
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                // A lone low surrogate fails at its own backslash, six bytes back.
                return failed(pos - 6);
            }
            if (decoded) append_utf8(*decoded, code);
        }
        // The text ended before a closing quotation mark.
        return failed(pos);
    }

private:
    std::string_view t_;
    // Set only through failed, which clamps it to the text length so position_text never reads
    // past the end.
    size_t error_ = 0;

    bool failed(size_t at) {
        error_ = std::min(at, t_.size());
        return false;
    }

    bool hex4(size_t at, unsigned& code) {
        // Too few bytes left for four digits.
        if (at + 4 > t_.size()) return false;
        code = 0;
        for (size_t i = at; i < at + 4; ++i) {
            const int h = hex_value(t_[i]);
            if (h < 0) return false;
            code = code * 16 + static_cast<unsigned>(h);
        }
        return true;
    }

    // White space and comments.
    bool skip(size_t& pos) {
        while (pos < t_.size()) {
            if (is_space(t_[pos])) {
                ++pos;
            } else if (t_.compare(pos, 2, "//") == 0) {
                while (pos < t_.size() && t_[pos] != '\n') ++pos;
            } else if (t_.compare(pos, 2, "/*") == 0) {
                const size_t close = t_.find("*/", pos + 2);
                // An unclosed block comment fails at its opening slash.
                if (close == std::string_view::npos) return failed(pos);
                pos = close + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Follows the JSON number grammar: optional minus, then a lone 0 or digits, then an optional
    // fraction and exponent that each need at least one digit. After a leading 0 it stops, so in
    // "01" the stray 1 fails at the caller's next check.
    bool number(size_t& pos) {
        const size_t start = pos;
        if (t_[pos] == '-') ++pos;
        if (pos >= t_.size() || !is_digit(t_[pos])) return failed(pos);
        if (t_[pos] == '0') {
            ++pos;
        } else {
            while (pos < t_.size() && is_digit(t_[pos])) ++pos;
        }
        if (pos < t_.size() && t_[pos] == '.') {
            ++pos;
            if (pos >= t_.size() || !is_digit(t_[pos])) return failed(pos);
            while (pos < t_.size() && is_digit(t_[pos])) ++pos;
        }
        if (pos < t_.size() && (t_[pos] == 'e' || t_[pos] == 'E')) {
            ++pos;
            if (pos < t_.size() && (t_[pos] == '+' || t_[pos] == '-')) ++pos;
            if (pos >= t_.size() || !is_digit(t_[pos])) return failed(pos);
            while (pos < t_.size() && is_digit(t_[pos])) ++pos;
        }
        return pos > start;
    }

    bool value(size_t& pos, Value& out, size_t depth) {
        if (pos >= t_.size()) return failed(pos);
        out.begin = pos;
        const char c = t_[pos];
        if (c == '{' || c == '[') {
            // Opening a container at depth kMaxJsonDepth fails, which bounds the recursion.
            if (depth >= kMaxJsonDepth) return failed(pos);
            const bool object = c == '{';
            const char close = object ? '}' : ']';
            out.kind = object ? Value::Kind::object : Value::Kind::array;
            ++pos;
            if (!skip(pos)) return false;
            while (true) {
                if (pos >= t_.size()) return failed(pos);
                if (t_[pos] == close) break;
                if (object) {
                    Member m;
                    m.key_begin = pos;
                    // Keys must be double-quoted; the decoded text goes into m.key, which is what
                    // lookups compare against.
                    if (t_[pos] != '"' || !string(pos, &m.key)) return failed(pos);
                    if (!skip(pos)) return false;
                    if (pos >= t_.size() || t_[pos] != ':') return failed(pos);
                    ++pos;
                    if (!skip(pos) || !value(pos, m.value, depth + 1) || !skip(pos)) return false;
                    out.members.push_back(std::move(m));
                } else {
                    Value element;
                    if (!value(pos, element, depth + 1) || !skip(pos)) return false;
                    out.elements.push_back(std::move(element));
                }
                // After a comma the loop returns to the top, where a closing bracket ends the
                // container, so a trailing comma is accepted.
                if (pos < t_.size() && t_[pos] == ',') {
                    // Only object members keep their comma offset; insertion and removal use it to
                    // keep or strip the separator.
                    if (object) out.members.back().comma = pos;
                    ++pos;
                    if (!skip(pos)) return false;
                    continue;
                }
                if (pos >= t_.size() || t_[pos] != close) return failed(pos);
                break;
            }
            ++pos;
        } else if (c == '"') {
            out.kind = Value::Kind::string;
            if (!string(pos, nullptr)) return false;
        } else if (c == '-' || is_digit(c)) {
            out.kind = Value::Kind::number;
            if (!number(pos)) return false;
        } else {
            // Anything else must be one of the three words. The match is by prefix, so "trueish"
            // passes here and then fails at the next byte, where a separator or the end of the
            // text is required.
            out.kind = Value::Kind::literal;
            bool matched = false;
            for (std::string_view word : {"true", "false", "null"}) {
                if (t_.compare(pos, word.size(), word) == 0) {
                    pos += word.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) return failed(pos);
        }
        out.end = pos;
        return true;
    }
};

// Re-scans a string value from its opening quote to get its decoded text; a fresh Parser is enough
// because only the text and the offset are needed.
std::string decode_string(std::string_view text, const Value& v) {
    std::string out;
    size_t pos = v.begin;
    Parser(text).string(pos, &out);
    return out;
}

// ---- Layout of the file ----------------------------------------------------

std::string_view newline_of(std::string_view text) {
    // A single CRLF anywhere makes all newly written line breaks CRLF.
    return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

size_t line_start(std::string_view text, size_t pos) {
    // Searching from pos - 1 keeps a line feed at pos itself from counting; the result is the byte
    // after the nearest earlier line feed, or 0.
    const size_t nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    if (pos == 0 || nl == std::string_view::npos) return 0;
    return nl + 1;
}

std::string line_indent(std::string_view text, size_t pos) {
    size_t s = line_start(text, pos);
    size_t e = s;
    while (e < text.size() && is_blank(text[e])) ++e;
    return std::string(text.substr(s, e - s));
}

// The indentation of one level: that of the first indented line that
// starts with a member name; two spaces when there is none.
std::string indent_unit(std::string_view text) {
    size_t s = 0;
    while (s < text.size()) {
        size_t e = s;
        while (e < text.size() && is_blank(text[e])) ++e;
        // Only lines made of blanks followed by a quotation mark count; e.g. a first such line of
        // four spaces then "a": 1 makes the unit four spaces.
        if (e > s && e < text.size() && text[e] == '"') return std::string(text.substr(s, e - s));
        const size_t nl = text.find('\n', s);
        if (nl == std::string_view::npos) break;
        s = nl + 1;
    }
    return "  ";
}

// The members of v's object in the order given, laid out at indent.
std::string render(const nlohmann::ordered_json& v, const std::string& indent, const std::string& unit,
                   std::string_view nl, bool compact) {
    // Objects spread over lines at indent + unit unless compact; arrays always stay on one line
    // with compact contents. E.g. {"a":[1,2]} at indent "" gives "{", a line break, unit + "\"a\":
    // [1, 2]", a line break, "}".
    if (v.is_object()) {
        if (v.empty()) return "{}";
        std::string out = "{";
        bool first = true;
        for (const auto& [k, item] : v.items()) {
            if (!first) out += compact ? ", " : ",";
            first = false;
            if (!compact) out += std::string(nl) + indent + unit;
            out += dump_text(nlohmann::ordered_json(k)) + ": " + render(item, indent + unit, unit, nl, compact);
        }
        if (!compact) out += std::string(nl) + indent;
        return out + "}";
    }
    if (v.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ", ";
            first = false;
            out += render(item, indent, unit, nl, true);
        }
        return out + "]";
    }
    return dump_text(v);
}

struct Cut {
    size_t begin;
    size_t end;
    std::string with;
};

std::string apply(std::string_view text, std::vector<Cut> cuts) {
    // Cuts run from the highest begin down, so each replacement leaves the offsets of the cuts
    // still to come valid; they must not overlap.
    std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.begin > b.begin; });
    std::string out(text);
    for (const auto& c : cuts) out.replace(c.begin, c.end - c.begin, c.with);
    return out;
}

// After pos: spaces and comments that end on the same line; the position
// after the last such comment, or pos when none follows.
size_t same_line_tail(std::string_view text, size_t pos) {
    size_t tail = pos;
    size_t at = pos;
    while (true) {
        while (at < text.size() && is_blank(text[at])) ++at;
        if (text.compare(at, 2, "//") == 0) {
            size_t e = at;
            while (e < text.size() && text[e] != '\n') ++e;
            // The tail stops before the CR of a CRLF, so added text goes between the comment and
            // the line break.
            if (e > at && text[e - 1] == '\r') --e;
            return e;
        }
        if (text.compare(at, 2, "/*") == 0) {
            const size_t close = text.find("*/", at + 2);
            // A block comment that spans lines is not taken into the tail; the insertion point
            // stays before it.
            if (close == std::string_view::npos || text.substr(at, close - at).find('\n') != std::string_view::npos)
                return tail;
            at = close + 2;
            tail = at;
            continue;
        }
        return tail;
    }
}

// The position after the last byte before pos that is not white space.
size_t end_of_previous(std::string_view text, size_t pos) {
    while (pos > 0 && is_space(text[pos - 1])) --pos;
    return pos;
}

// Line breaks count as blank too, and an empty range is blank.
bool only_blank(std::string_view text, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
        if (!is_space(text[i])) return false;
    return true;
}

using Render = std::function<std::string(const std::string& indent, bool compact)>;

// The cuts that add one member at the end of object o.
std::vector<Cut> insertion(std::string_view text, const Value& o, const Render& member, bool multiline,
                           const std::string& unit, std::string_view nl, bool trailing_commas) {
    // New members sit one unit deeper than the object's own line, unless the first member starts
    // its own line, whose indentation is then copied.
    const std::string outer = line_indent(text, o.begin);
    std::string indent = outer + unit;
    if (!o.members.empty()) {
        const auto& first = o.members.front();
        const size_t ls = line_start(text, first.key_begin);
        if (ls > o.begin && only_blank(text, ls, first.key_begin)) indent = line_indent(text, first.key_begin);
    }
    if (o.members.empty()) {
        const size_t inner = o.begin + 1;
        const size_t close = o.end - 1;
        const size_t last = end_of_previous(text, close);
        // With no members, any non-white-space text inside the braces can only be comments.
        if (last > inner) {
            // Comments only: the member goes after the last one.
            if (multiline) return {{last, last, std::string(nl) + indent + member(indent, false)}};
            return {{last, last, " " + member(indent, true)}};
        }
        // Empty braces split over lines: the member goes on a new line right after the opening
        // brace.
        if (text.substr(inner, close - inner).find('\n') != std::string_view::npos)
            return {{inner, inner, std::string(nl) + indent + member(indent, false)}};
        // Braces on one line, such as "{ }", are replaced whole by the compact member.
        return {{inner, close, member(indent, true)}};
    }
    const auto& last = o.members.back();
    if (!multiline) return {{last.value.end, last.value.end, ", " + member(indent, true)}};
    // In a multiline object, the new member goes after the last member's comma or value and after
    // any comments on that line, so a trailing line comment stays with its member.
    const size_t after = last.comma ? *last.comma + 1 : last.value.end;
    const size_t tail = same_line_tail(text, after);
    const std::string add = std::string(nl) + indent + member(indent, false);
    // An existing trailing comma stays with the old member; the new one gets a comma only when
    // trailing_commas is set.
    if (last.comma) return {{tail, tail, add + (trailing_commas ? "," : "")}};
    if (tail == last.value.end) return {{tail, tail, "," + add}};
    // When a comment follows a last value that has no comma, the comma goes right after the value
    // and the new line after the comment. For example, "a": 1 // x becomes "a": 1, // x followed
    // by the new line.
    return {{tail, tail, add}, {last.value.end, last.value.end, ","}};
}

// The cuts that take member i out of object o: the inverse of insertion.
std::vector<Cut> removal(std::string_view text, const Value& o, size_t i) {
    const Member& m = o.members[i];
    // The member's span includes its own comma when it has one.
    const size_t m_end = m.comma ? *m.comma + 1 : m.value.end;
    const size_t ls = line_start(text, m.key_begin);
    const bool alone_before = ls > o.begin && only_blank(text, ls, m.key_begin);
    size_t a = m_end;
    while (a < text.size() && is_blank(text[a])) ++a;
    const bool alone_after =
        a < text.size() && (text[a] == '\n' || (text[a] == '\r' && a + 1 < text.size() && text[a + 1] == '\n'));
    // A member alone on its lines loses everything from the line break before its line up to its
    // end, so the line vanishes. A last member without a comma also takes the previous member's
    // comma with it.
    if (alone_before && alone_after) {
        size_t nl = ls - 1;
        if (nl > 0 && text[nl - 1] == '\r') --nl;
        std::vector<Cut> cuts{{nl, m_end, ""}};
        if (!m.comma && i > 0 && o.members[i - 1].comma)
            cuts.push_back({*o.members[i - 1].comma, *o.members[i - 1].comma + 1, ""});
        return cuts;
    }
    // For a later member, everything from the previous value's end to this value's end goes, so
    // this member's own comma, if any, becomes the previous member's; e.g. {"a":1, "b":2, "c":3}
    // loses b as {"a":1, "c":3}.
    if (i > 0) return {{o.members[i - 1].value.end, m.value.end, ""}};
    if (m.comma) {
        size_t e = *m.comma + 1;
        while (e < text.size() && is_blank(text[e])) ++e;
        // A first member with a comma goes from its key through the comma and the blanks after it.
        return {{m.key_begin, e, ""}};
    }
    // A sole member without a comma goes back to the last non-space before its key, so { "a": 1 }
    // becomes { }.
    return {{end_of_previous(text, m.key_begin), m.value.end, ""}};
}

// Searches from the back, so with duplicate keys the last one wins, the same one that to_json
// keeps when it assigns keys in order.
std::optional<size_t> last_index(const Value& object, std::string_view key) {
    for (size_t i = object.members.size(); i-- > 0;)
        if (object.members[i].key == key) return i;
    return std::nullopt;
}

std::string quoted(std::string_view key) { return dump_text(nlohmann::ordered_json(std::string(key))); }

// What upsert_member writes into a file that holds no value yet.
std::string skeleton(MemberPlace place, const nlohmann::ordered_json& value, std::string_view nl) {
    const std::string unit = "  ";
    return "{" + std::string(nl) + unit + quoted(place.container) + ": {" + std::string(nl) + unit + unit +
           quoted(place.key) + ": " + render(value, unit + unit, unit, nl, false) + std::string(nl) + unit + "}" +
           std::string(nl) + "}" + std::string(nl);
}

struct Located {
    std::optional<Value> root;
};

// Callers pass a root that is present; a root that is not an object is reported by its type name.
Result<Value> object_root(std::string_view text, const std::optional<Value>& root) {
    if (root->kind != Value::Kind::object) return fail("holds a JSON " + type_name(text, *root) + ", not an object");
    return *root;
}

}  // namespace

Result<std::optional<Value>> parse(std::string_view text) {
    // The depth check runs first, so input nested too deeply is refused before the recursive
    // parser sees it.
    if (!json_depth_within(text)) return fail("nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    auto parsed = Parser(text).run();
    if (!parsed) return fail("is not valid JSON (" + parsed.error() + ")");
    return parsed;
}

// Strings are decoded from the text, while numbers and literals are parsed from their spelling;
// the result uses nlohmann::json, whose objects compare without regard to key order.
nlohmann::json to_json(std::string_view text, const Value& v) {
    switch (v.kind) {
    case Value::Kind::object: {
        auto out = nlohmann::json::object();
        for (const auto& m : v.members) out[m.key] = to_json(text, m.value);
        return out;
    }
    case Value::Kind::array: {
        auto out = nlohmann::json::array();
        for (const auto& e : v.elements) out.push_back(to_json(text, e));
        return out;
    }
    case Value::Kind::string:
        return decode_string(text, v);
    case Value::Kind::number:
    case Value::Kind::literal:
        break;
    }
    const auto raw = text.substr(v.begin, v.end - v.begin);
    try {
        return nlohmann::json::parse(raw);
    } catch (const nlohmann::json::exception&) {
        // A number beyond double: kept as its spelling.
        return std::string(raw);
    }
}

std::string type_name(std::string_view text, const Value& v) {
    switch (v.kind) {
    case Value::Kind::object:
        return "object";
    case Value::Kind::array:
        return "array";
    case Value::Kind::string:
        return "string";
    case Value::Kind::number:
        return "number";
    case Value::Kind::literal:
        break;
    }
    // Literals differ in their first byte: n for null, t or f for boolean.
    return text[v.begin] == 'n' ? "null" : "boolean";
}

std::string position_text(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    size_t line = 1;
    size_t line_begin = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_begin = i + 1;
        }
    }
    size_t column = 1;
    for (size_t i = line_begin; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

const Member* find_member(const Value& object, std::string_view key) {
    auto i = last_index(object, key);
    return i ? &object.members[*i] : nullptr;
}

Result<Edited> upsert_member(std::string_view text, MemberPlace place, const nlohmann::ordered_json& value,
                             bool trailing_commas) {
    auto parsed = parse(text);
    if (!parsed) return fail(parsed.error());
    const std::string_view nl = newline_of(text);
    // Empty or comment-only text gets the skeleton appended, after a line break if the text did
    // not end with one.
    if (!*parsed) {
        std::string out(text);
        if (!out.empty() && out.back() != '\n') out += nl;
        return Edited{EditOutcome::changed, out + skeleton(place, value, nl)};
    }
    auto root = object_root(text, *parsed);
    if (!root) return fail(root.error());
    const std::string unit = indent_unit(text);
    // Whether the root spans lines decides whether inserted members go on their own lines.
    const bool multiline = text.substr(root->begin, root->end - root->begin).find('\n') != std::string_view::npos;

    const Member* container = find_member(*root, place.container);
    if (!container) {
        // Empty braces on one line are replaced by the skeleton without its final line break, the
        // form remove_member recognises and turns back into "{}".
        if (root->members.empty() && only_blank(text, root->begin + 1, root->end - 1) && !multiline) {
            // "{}": laid out as in a file of our own.
            std::string s = skeleton(place, value, nl);
            s.resize(s.size() - nl.size());
            return Edited{EditOutcome::changed, apply(text, {{root->begin, root->end, s}})};
        }
        Render member = [&](const std::string& indent, bool compact) {
            const std::string inner = indent + unit;
            // Spaces inside the braces tell a container made here from an
            // empty one of the user's that got our member.
            if (compact)
                return quoted(place.container) + ": { " + quoted(place.key) + ": " + render(value, "", unit, nl, true) +
                       " }";
            return quoted(place.container) + ": {" + std::string(nl) + inner + quoted(place.key) + ": " +
                   render(value, inner, unit, nl, false) + std::string(nl) + indent + "}";
        };
        return Edited{EditOutcome::changed,
                      apply(text, insertion(text, *root, member, multiline, unit, nl, trailing_commas))};
    }
    if (container->value.kind != Value::Kind::object)
        return fail("holds \"" + std::string(place.container) + "\" as a JSON " + type_name(text, container->value) +
                    ", not an object");
    const Value& servers = container->value;
    if (const Member* ours = find_member(servers, place.key)) {
        // Compared as parsed values, so content that is equal but spaced or key-ordered
        // differently leaves the text untouched and returns a default Edited.
        if (to_json(text, ours->value) == nlohmann::json::parse(value.dump())) return Edited{};
        const auto old = text.substr(ours->value.begin, ours->value.end - ours->value.begin);
        // The replacement keeps the old value's shape, so a one-line value stays on one line,
        // indented from its key's line.
        const bool compact = old.find('\n') == std::string_view::npos;
        const std::string s = render(value, line_indent(text, ours->key_begin), unit, nl, compact);
        return Edited{EditOutcome::changed, apply(text, {{ours->value.begin, ours->value.end, s}})};
    }
    Render member = [&](const std::string& indent, bool compact) {
        return quoted(place.key) + ": " + render(value, indent, unit, nl, compact);
    };
    return Edited{EditOutcome::changed,
                  apply(text, insertion(text, servers, member, multiline, unit, nl, trailing_commas))};
}

Result<Edited> remove_member(std::string_view text, MemberPlace place,
                             const std::function<bool(const nlohmann::json&)>& ours, bool* kept) {
    // kept becomes true only when the member exists but ours rejects it. Missing content,
    // container or key, or a container that is not an object, all return a default Edited without
    // an error.
    if (kept) *kept = false;
    auto parsed = parse(text);
    if (!parsed) return fail(parsed.error());
    if (!*parsed) return Edited{};
    auto root = object_root(text, *parsed);
    if (!root) return fail(root.error());
    auto ci = last_index(*root, place.container);
    if (!ci) return Edited{};
    const Value& servers = root->members[*ci].value;
    if (servers.kind != Value::Kind::object) return Edited{};
    auto mi = last_index(servers, place.key);
    if (!mi) return Edited{};
    const Member& m = servers.members[*mi];
    const nlohmann::json found = to_json(text, m.value);
    if (!ours(found)) {
        if (kept) *kept = true;
        return Edited{};
    }

    // The whole file as the insertion into an empty one made it.
    const std::string_view nl = newline_of(text);
    // Parsed with comments allowed and without exceptions; if the parse fails, is_discarded skips
    // the whole-file comparison.
    nlohmann::ordered_json as_written = nlohmann::ordered_json::parse(
        std::string(text.substr(m.value.begin, m.value.end - m.value.begin)), nullptr, false, true);
    if (!as_written.is_discarded() && root->members.size() == 1) {
        const std::string fresh = skeleton(place, as_written, nl);
        const std::string_view rest = text.substr(root->begin);
        std::string prefix(text.substr(0, root->begin));
        // From the root on, the text is exactly what upsert writes into an empty file. All of it
        // goes, and when only white space came before the root the result is empty, with
        // nothing_left passed as the third field.
        if (rest == fresh) {
            const bool nothing_left = only_blank(prefix, 0, prefix.size());
            return Edited{EditOutcome::changed, nothing_left ? std::string() : prefix, nothing_left};
        }
        // Without the final line break it was a "{}" of the user's.
        if (rest == std::string_view(fresh).substr(0, fresh.size() - nl.size()))
            return Edited{EditOutcome::changed, prefix + "{}"};
    }

    // A container that holds only our member and is laid out as the
    // insertion writes one it creates goes with it.
    const bool multiline = text.substr(root->begin, root->end - root->begin).find('\n') != std::string_view::npos;
    // The container holds just this member, with no comma and only white space on either side.
    const bool only_ours = servers.members.size() == 1 && !m.comma &&
                           only_blank(text, servers.begin + 1, m.key_begin) &&
                           only_blank(text, m.value.end, servers.end - 1);
    // In a multiline root, the container must span lines, as the multiline insertion writes it; in
    // a one-line root, a space after its opening brace marks the "{ ... }" form of the compact
    // insertion.
    const bool made_by_us =
        only_ours &&
        (multiline ? text.substr(servers.begin, servers.end - servers.begin).find('\n') != std::string_view::npos
                   : m.key_begin > servers.begin + 1);
    // The whole container member is removed from the root instead of leaving an empty container
    // behind.
    if (made_by_us) return Edited{EditOutcome::changed, apply(text, removal(text, *root, *ci))};
    return Edited{EditOutcome::changed, apply(text, removal(text, servers, *mi))};
}

}  // namespace orvyne::installer::jsonc
