/*
 * Escapes JSON string bodies by a 256-entry table that marks the bytes below 0x20, the quote and
 * the backslash. needs_json_escape stops at the first marked byte. append_json_escaped copies each
 * unmarked run in one append and writes an escape per marked byte, so text without marked bytes is
 * copied whole.
 */
#include "common/json_escape.h"

#include <array>

namespace orvyne {

namespace {

// Bytes that need an escape: control characters, the quote, the backslash.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

}  // namespace

bool needs_json_escape(std::string_view s) {
    for (char c : s)
        if (kSpecial[static_cast<unsigned char>(c)]) return true;
    return false;
}

// With twice, the escape's own backslashes and quote are escaped again: a newline gives \\n, a
// quote \\\" and a backslash \\\\.
void append_json_escaped(std::string& out, std::string_view s, bool twice) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* bs = twice ? "\\\\" : "\\";
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!kSpecial[c]) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        out.append(bs);
        switch (c) {
        case '"': out.append(twice ? "\\\"" : "\""); break;
        case '\\': out.append(twice ? "\\\\" : "\\"); break;
        case '\b': out.push_back('b'); break;
        case '\f': out.push_back('f'); break;
        case '\n': out.push_back('n'); break;
        case '\r': out.push_back('r'); break;
        case '\t': out.push_back('t'); break;
        default:
            out.append("u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    out.append(s.data() + run, s.size() - run);
}

}  // namespace orvyne
