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

// Mends `json` up to where an escape needs bytes beyond its end to be
// decided (all of it when `last`); returns how far that is. The text up to
// there goes to `out`, created at the first repair.
std::size_t mend_until(std::string_view json, bool last, std::optional<std::string>& out) {
    // The longest escape decided at once: a high surrogate and what follows it.
    constexpr std::size_t kPairLength = 12;
    std::size_t copied = 0;
    std::size_t i = json.find('\\');
    for (; i != std::string_view::npos; i = json.find('\\', i + 1)) {
        if (!last && json.size() - i < kPairLength) break;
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
    const std::size_t end = i == std::string_view::npos ? json.size() : i;
    if (out) out->append(json.substr(copied, end - copied));
    return end;
}

}  // namespace

std::optional<std::string> without_lone_surrogates(std::string_view json) {
    std::optional<std::string> out;
    mend_until(json, true, out);
    return out;
}

std::string_view LoneSurrogateMender::mend(std::string_view piece, bool last) {
    std::string_view text = piece;
    if (!held_.empty()) {
        joined_.assign(held_).append(piece);
        text = joined_;
    }
    std::optional<std::string> out;
    const std::size_t end = mend_until(text, last, out);
    held_.assign(text.substr(end));
    if (!out) return text.substr(0, end);
    mended_ = std::move(*out);
    return mended_;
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
