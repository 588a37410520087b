#include "common/utf8.h"

#include <cstdint>

namespace orvyne {

namespace {

// The value of four hex digits at `at`, or -1.
int hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') v = v * 16 + (c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + (c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v = v * 16 + (c - 'A' + 10);
        else return -1;
    }
    return v;
}

}  // namespace

std::optional<std::string> without_lone_surrogates(std::string_view json) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    for (std::size_t i = json.find('\\'); i != std::string_view::npos; i = json.find('\\', i + 1)) {
        // Backslashes only ever start escapes (anywhere else the text is no
        // JSON anyway), so stepping over each escape keeps "\\u" apart from "\u".
        int unit = i + 1 < json.size() && json[i + 1] == 'u' ? hex4(json, i + 2) : -1;
        if (unit < 0xD800 || unit > 0xDFFF) {
            i += unit < 0 ? 1 : 5;
            continue;
        }
        if (unit <= 0xDBFF && json.substr(i + 6, 2) == "\\u") {
            int low = hex4(json, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 11;
                continue;
            }
        }
        if (!out) out.emplace();
        out->append(json.substr(copied, i - copied)).append("\\ufffd");
        copied = i + 6;
        i += 5;
    }
    if (out) out->append(json.substr(copied));
    return out;
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) { ++p; continue; }
        int len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += len;
    }
    return true;
}

}  // namespace orvyne
