#include "service/tools/lower_case.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace orvyne::service::tools {
namespace {

struct LowerRange {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t step;
};

struct SpecialLower {
    std::array<char32_t, 3> code_points;
};

struct CaseRange {
    char32_t first;
    char32_t last;
    std::uint8_t flags;
};

constexpr std::uint8_t kCased = 1;
constexpr std::uint8_t kCaseIgnorable = 2;

#include "service/tools/lower_case_table.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

template <typename Row, std::size_t N>
const Row* find_row(const Row (&rows)[N], char32_t cp) {
    // The last row starting at or before cp.
    const Row* it = std::upper_bound(std::begin(rows), std::end(rows), cp,
                                     [](char32_t value, const Row& row) { return value < row.first; });
    if (it == std::begin(rows)) return nullptr;
    --it;
    return cp <= it->last ? it : nullptr;
}

std::uint8_t case_flags(char32_t cp) {
    if (cp < 0x80) {
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return kCased;
        return cp == '\'' || cp == '.' || cp == ':' || cp == '^' || cp == '`' ? kCaseIgnorable : 0;
    }
    const CaseRange* row = find_row(kCaseRanges, cp);
    return row ? row->flags : 0;
}

// Where a sigma's context scan stops: a case-ignorable character is skipped even
// when it is cased too (U+0345, modifier letters), as JavaScript engines do.
enum class Context { skip, cased, other };

Context context_of(char32_t cp) {
    std::uint8_t flags = case_flags(cp);
    if (flags & kCaseIgnorable) return Context::skip;
    return flags & kCased ? Context::cased : Context::other;
}

bool continuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return b >= low && b <= high;
}

// Decodes the code point at `pos` and advances past it. An ill-formed sequence
// gives U+FFFD for its longest valid prefix (at least one byte), so the bytes
// after it are read afresh, as browsers and the Unicode standard recommend.
char32_t decode(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        ++pos;
        return kReplacement;
    }
    std::size_t i = pos + 1;
    for (std::size_t n = 1; n < length; ++n, ++i) {
        // Only the second byte has a narrowed range.
        if (i >= s.size() || !(n == 1 ? continuation(byte(i), low, high) : continuation(byte(i)))) {
            pos = i;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    pos = i;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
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

void append_lower(std::string& out, char32_t cp) {
    const LowerRange* row = find_row(kLowerRanges, cp);
    if (row == nullptr) {
        append_utf8(out, cp);
    } else if (row->step == 0) {
        for (char32_t c : kSpecialLower[row->delta].code_points)
            if (c != 0) append_utf8(out, c);
    } else if ((cp - row->first) % row->step == 0) {
        append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(cp) + row->delta));
    } else {
        append_utf8(out, cp);
    }
}

// Whether a cased letter follows `pos`, past any case-ignorable characters.
bool cased_letter_follows(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        switch (context_of(decode(s, pos))) {
            case Context::skip: break;
            case Context::cased: return true;
            case Context::other: return false;
        }
    }
    return false;
}

// The context after a run of ASCII, given the context before it.
bool cased_after_ascii(std::string_view run, bool cased_before) {
    for (std::size_t i = run.size(); i-- > 0;) {
        Context c = context_of(static_cast<unsigned char>(run[i]));
        if (c != Context::skip) return c == Context::cased;
    }
    return cased_before;
}

}  // namespace

std::string lower_case(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // Whether the nearest character before `pos` that is not case-ignorable is
    // cased: the first half of the final-sigma test, kept as we go.
    bool after_cased = false;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // Most titles and every URL are plain ASCII: copy runs of it in one go.
        std::size_t run_end = pos;
        while (run_end < utf8.size() && static_cast<unsigned char>(utf8[run_end]) < 0x80) ++run_end;
        if (run_end > pos) {
            std::size_t start = out.size();
            out.append(utf8.substr(pos, run_end - pos));
            for (std::size_t i = start; i < out.size(); ++i)
                if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + ('a' - 'A'));
            after_cased = cased_after_ascii(utf8.substr(pos, run_end - pos), after_cased);
            pos = run_end;
            if (pos == utf8.size()) break;
        }
        const char32_t cp = decode(utf8, pos);
        if (cp == kCapitalSigma) {
            append_utf8(out, after_cased && !cased_letter_follows(utf8, pos) ? kFinalSigma : kSmallSigma);
        } else {
            append_lower(out, cp);
        }
        Context c = context_of(cp);
        if (c != Context::skip) after_cased = c == Context::cased;
    }
    return out;
}

}  // namespace orvyne::service::tools
