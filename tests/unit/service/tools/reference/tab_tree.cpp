/*
 * Walks the extension's JSON tree of windows, groups, tabs and folders for the reference tools:
 * filtered and stripped views, a lower-cased substring search, tab counts and JavaScript
 * truthiness. parse_data and dump form a pair that keeps number text exactly. parse_data rewrites
 * each number literal into a marked string before parsing, and numbers_to_binary turns those
 * strings into binary values whose bytes are the output text. dump_to then writes those bytes
 * verbatim. strip and view drop the same internal keys, and view also drops incognito subtrees
 * and, on request, ghost tabs.
 */
#include "service/tools/reference/tab_tree.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "service/tools/lower_case.h"

namespace orvyne::service::tools {

namespace {

// The keys that strip and view remove, at every depth reached through children.
constexpr std::array<std::string_view, 6> kInternalKeys = {
    "_depth", "_parentId", "_isLastChild", "_ancestorIds", "isEditing", "rowColorIsCustom"};

const ojson& member(const ojson& node, const char* name) {
    static const ojson absent;
    auto it = node.find(name);
    return it == node.end() ? absent : *it;
}

bool is_tab(const ojson& node) {
    const ojson& type = member(node, "type");
    return type.is_string() && type.get_ref<const std::string&>() == "tab";
}

// A ghost tab needs a chromeId member that exists and is null; a tab with no chromeId at all is
// not a ghost.
bool is_ghost_tab(const ojson& node) {
    auto it = node.find("chromeId");
    return is_tab(node) && it != node.end() && it->is_null();
}

// Non-objects are never hidden; incognito hides by truthiness, so "yes" or [] hides while "", 0 or
// null does not.
bool hidden(const ojson& node, bool include_ghosts) {
    if (!node.is_object()) return false;
    return truthy(member(node, "incognito")) || (!include_ghosts && is_ghost_tab(node));
}

// Stripping and filtering in one pass: the filter looks only at members that
// stripping keeps, so the result is the same as stripping first.
ojson view(const ojson& nodes, bool include_ghosts) {
    ojson out = ojson::array();
    if (!nodes.is_array()) return out;
    for (const auto& node : nodes) {
        // A hidden node is dropped with its whole subtree, since its children are never visited.
        if (hidden(node, include_ghosts)) continue;
        if (!node.is_object()) {
            out.push_back(node);
            continue;
        }
        ojson copy = ojson::object();
        bool had_children = false;
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (is_internal_key(it.key())) continue;
            if (it.key() == "children") {
                had_children = true;
                // children is filtered recursively; a non-array children member becomes an empty
                // array.
                copy[it.key()] = view(*it, include_ghosts);
            } else {
                copy[it.key()] = *it;
            }
        }
        // An added children array comes after all other members, while an existing one keeps its
        // place.
        if (!had_children) copy["children"] = ojson::array();
        out.push_back(std::move(copy));
    }
    return out;
}

// The id is shown as JSON text, so a string id "t" appears with its quotes.
std::string node_label(const ojson& node) {
    const ojson& id = member(node, "id");
    return id.is_null() ? std::string("without id") : dump(id);
}

// The lower-cased text of a search field; a missing or null one is empty.
std::string field_text(const ojson& node, const char* name) {
    const ojson& v = member(node, name);
    if (v.is_null()) return {};
    // Any value that is neither null nor a string throws, naming the field and the tab.
    if (!v.is_string())
        throw std::runtime_error(std::string("Cached data has an unexpected shape: ") + name + " of tab " +
                                 node_label(node) + " is not a string");
    return lower_case(v.get_ref<const std::string&>());
}

bool matches(const ojson& node, const std::string& q) {
    // Fields are tried in the order title, url, memoText, then tags, stopping at the first match,
    // so a badly typed field or tag after a match is never inspected.
    for (const char* field : {"title", "url", "memoText"})
        if (field_text(node, field).find(q) != std::string::npos) return true;
    const ojson& tags = member(node, "tags");
    // Missing or non-array tags simply do not match.
    if (!tags.is_array()) return false;
    for (const auto& tag : tags) {
        if (!tag.is_string())
            throw std::runtime_error("Cached data has an unexpected shape: a tag of tab " + node_label(node) +
                                     " is not a string");
        if (lower_case(tag.get_ref<const std::string&>()).find(q) != std::string::npos) return true;
    }
    return false;
}

// Pre-order: a matching tab is pushed before its descendants are searched, so a tab nested in a
// match appears both in the parent's stripped copy and as its own result. Non-tab nodes are
// descended into, but they never match.
void walk(const ojson& nodes, const std::string& q, bool include_ghosts, ojson& results) {
    for (const auto& node : nodes) {
        if (!node.is_object()) continue;
        if (hidden(node, include_ghosts)) continue;
        if (is_tab(node) && matches(node, q)) results.push_back(strip(node));
        const ojson& children = member(node, "children");
        if (children.is_array() && !children.empty()) walk(children, q, include_ghosts, results);
    }
}

// JavaScript's Number to-string: the fewest significant digits that read
// back as the same double, then plain or exponent form by the decimal
// exponent.
std::string js_number(double d) {
    // Both zeros print as "0".
    if (d == 0) return "0";
    std::string sign = d < 0 ? "-" : "";
    char buf[64];
    // Tries 1 to 17 significant digits and stops at the first that reads back as the same double;
    // buf keeps the last attempt.
    for (int precision = 0; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision, std::fabs(d));
        if (std::strtod(buf, nullptr) == std::fabs(d)) break;
    }
    const std::string text = buf;
    const std::size_t e = text.find('e');
    std::string digits;
    // digits is the mantissa without its point and with trailing zeros trimmed; k is their count,
    // and n is the decimal exponent plus one, i.e. the point falls after the first n digits.
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits.push_back(text[i]);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int k = static_cast<int>(digits.size());
    const int n = std::atoi(text.c_str() + e + 1) + 1;
    // Integer form up to 21 digits, padded with zeros: 1500 is 1.5e+03, so digits 15, k 2, n 4
    // gives 15 and "00".
    if (k <= n && n <= 21) return sign + digits + std::string(n - k, '0');
    // Point inside the digits: 1234.5 gives digits 12345 and n 4, hence 1234.5.
    if (0 < n && n <= 21) return sign + digits.substr(0, n) + "." + digits.substr(n);
    // Leading zeros down to n -5: 0.001 is 1e-03, n -2, giving "0." and "00" and "1".
    if (-6 < n && n <= 0) return sign + "0." + std::string(-n, '0') + digits;
    // Exponent form with explicit sign otherwise: 1e21 gives n 22 and 1e+21; 1e-7 gives n -6 and
    // 1e-7.
    std::string out = sign + digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    return out + (n - 1 < 0 ? "e-" : "e+") + std::to_string(std::abs(n - 1));
}

// A number literal's value for parse_data: the text it is written back as
// (a string with a mark, made binary after parsing), or null.
std::string number_token(const std::string& literal) {
    // An integer literal keeps its digits as written, whatever its length; only -0 is normalised
    // to 0.
    const bool integer = literal.find_first_of(".eE") == std::string::npos;
    std::string text;
    if (integer) {
        text = literal == "-0" ? "0" : literal;
    } else {
        const double d = std::strtod(literal.c_str(), nullptr);
        // A literal beyond the double range reads as infinity and becomes the JSON literal null.
        if (std::isinf(d)) return "null";
        text = js_number(d);
    }
    return std::string("\"\\u0001") + (text == "0" ? 'z' : 'n') + text + "\"";
}

void numbers_to_binary(ojson& v) {
    if (v.is_structured()) {
        for (auto& child : v) numbers_to_binary(child);
    } else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // Only strings starting with the mark are turned into binary values holding the text after
        // the two mark characters; other strings stay as they are.
        if (s.size() < 2 || s[0] != '\x01') return;
        const ojson::binary_t::container_type bytes(s.begin() + 2, s.end());
        v = ojson::binary(bytes, s[1] == 'z' ? kZeroNumber : kOtherNumber);
    }
}

void dump_to(std::string& out, const ojson& v) {
    switch (v.type()) {
    case ojson::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            // Keys use the library's compact escaping, with invalid UTF-8 replaced rather than
            // thrown on.
            out += ojson(it.key()).dump(-1, ' ', false, ojson::error_handler_t::replace) + ":";
            dump_to(out, *it);
        }
        out.push_back('}');
        break;
    }
    case ojson::value_t::array: {
        out.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out.push_back(',');
            dump_to(out, v[i]);
        }
        out.push_back(']');
        break;
    }
    // Binary values are parse_data's numbers: their bytes are already the output text.
    case ojson::value_t::binary:
        out.append(v.get_binary().begin(), v.get_binary().end());
        break;
    default:
        out += v.dump(-1, ' ', false, ojson::error_handler_t::replace);
    }
}

}  // namespace

ojson parse_data(std::string_view text) {
    // Each number literal is swapped for its mark before the JSON parser
    // sees it; strings are copied as they are.
    std::string marked;
    // Inside a string a backslash skips the next character, so an escaped quote does not end it;
    // the closing quote is copied too.
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            ++i;
            marked.append(text.substr(start, i - start));
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = i;
            while (i < text.size() && std::string_view("+-0123456789.eE").find(text[i]) != std::string_view::npos) ++i;
            marked += number_token(std::string(text.substr(start, i - start)));
        } else {
            marked.push_back(c);
            ++i;
        }
    }
    ojson data = ojson::parse(marked);
    // Runs after parsing, because binary values have no JSON text form for the parser to read.
    numbers_to_binary(data);
    return data;
}

std::string dump(const ojson& value) {
    std::string out;
    dump_to(out, value);
    return out;
}

bool is_internal_key(std::string_view key) {
    for (auto k : kInternalKeys)
        if (k == key) return true;
    return false;
}

// NaN is false through d == d; a binary number is false only with the zero subtype, so
// parse_data's 0, 0.0 and -0 are all false.
bool truthy(const ojson& v) {
    switch (v.type()) {
    case ojson::value_t::null:
    case ojson::value_t::discarded: return false;
    case ojson::value_t::boolean: return v.get<bool>();
    case ojson::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case ojson::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case ojson::value_t::number_float: {
        double d = v.get<double>();
        return d == d && d != 0.0;
    }
    case ojson::value_t::string: return !v.get_ref<const std::string&>().empty();
    case ojson::value_t::binary:
        return v.get_binary().subtype() != kZeroNumber;
    default: return true;  // arrays and objects, even empty ones
    }
}

// Recurses only through array-valued children; any other children value, notes and other nested
// objects are copied with their internal keys intact.
ojson strip(const ojson& node) {
    if (!node.is_object()) return node;
    ojson out = ojson::object();
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (is_internal_key(it.key())) continue;
        if (it.key() == "children" && it->is_array()) {
            ojson children = ojson::array();
            for (const auto& child : *it) children.push_back(strip(child));
            out[it.key()] = std::move(children);
        } else {
            out[it.key()] = *it;
        }
    }
    return out;
}

ojson tree_view(const ojson& tree, bool include_ghosts) {
    return view(tree, include_ghosts);
}

// The query is lower-cased once; an empty query matches every visible tab, since find of ""
// succeeds at 0.
ojson search(const ojson& tree, std::string_view query, bool include_ghosts) {
    ojson results = ojson::array();
    if (tree.is_array()) walk(tree, lower_case(query), include_ghosts, results);
    return results;
}

// No filter applies here, so tabs under ghost or incognito nodes count too; non-object elements
// are skipped.
std::size_t tab_count(const ojson& nodes) {
    if (!nodes.is_array()) return 0;
    std::size_t n = 0;
    for (const auto& node : nodes) {
        if (!node.is_object()) continue;
        if (is_tab(node)) ++n;
        n += tab_count(member(node, "children"));
    }
    return n;
}

}  // namespace orvyne::service::tools
