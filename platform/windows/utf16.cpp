/*
 * Converts text between UTF-8 and the 16-bit units of Windows strings and checks the pairing of
 * surrogates. to_wide decodes UTF-8 and turns each malformed lead byte into U+FFFD. It keeps a
 * three-byte encoded surrogate as one unit, which to_utf8 writes back the same way, so unpaired
 * surrogates survive a round trip. The is_high and is_low helpers serve both directions.
 */
#include "platform/windows/utf16.h"

#include <cstdint>

namespace orvyne::win {

namespace {
bool is_high(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

std::wstring to_wide(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The bounds check makes a sequence cut off at the end fail its branch.
    auto cont = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
    while (i < s.size()) {
        unsigned char b = byte(i);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        // A branch that fails leaves cp at U+FFFD and len at 1, so only the lead byte is consumed;
        // "\xE2\x82" at the end gives two U+FFFD, one for each byte.
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b < 0xE0 && cont(i + 1)) {
            cp = ((b & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
            len = 2;
        } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
            cp = ((b & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            len = 3;
            // "\xED\xA0\x80" decodes to 0xD800 and is pushed as that single unit.
            if (cp < 0x800) cp = 0xFFFD;  // overlong; a surrogate is kept on purpose
        } else if (b >= 0xF0 && b < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = ((b & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
                 (byte(i + 3) & 0x3Fu);
            len = 4;
            // Lead bytes stop at 0xF4 and the range check removes overlong forms and anything past
            // U+10FFFF.
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        i += len;
        // U+1F600 minus 0x10000 is 0xF600, so the pair is 0xD800+0x3D = 0xD83D and 0xDC00+0x200 =
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
    return out;
}

std::string to_utf8(std::wstring_view w) {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::uint32_t cp = static_cast<std::uint16_t>(w[i]);
        // 0xD83D followed by 0xDE00 joins to 0x10000+0xF400+0x200 = 0x1F600. A lone high or low
        // unit goes on unchanged to the three-byte branch.
        if (is_high(cp) && i + 1 < w.size() && is_low(static_cast<std::uint16_t>(w[i + 1]))) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint16_t>(w[i + 1]) - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// A high unit must be followed by a low one, and a low unit on its own fails; empty text counts as
// valid.
bool is_valid_utf16(std::wstring_view w) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::uint32_t u = static_cast<std::uint16_t>(w[i]);
        if (is_high(u)) {
            if (i + 1 >= w.size() || !is_low(static_cast<std::uint16_t>(w[i + 1]))) return false;
            ++i;
        } else if (is_low(u)) {
            return false;
        }
    }
    return true;
}

}  // namespace orvyne::win
