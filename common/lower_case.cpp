#include "common/lower_case.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace orvyne {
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

#include "common/lower_case_table.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// Finds the row holding a code point: a binary search among only the rows that
// meet the code point's block of 256, found through a table made at compile time.
// Most blocks meet no row or a handful, so most look-ups take a step or two.
template <typename Row, std::size_t N>
class RowIndex {
public:
    constexpr explicit RowIndex(const Row (&rows)[N]) : rows_(rows) {
        std::size_t row = 0;
        for (std::size_t block = 0; block <= kBlocks; ++block) {
            while (row < N && rows[row].last < (block << kShift)) ++row;
            first_row_[block] = static_cast<std::uint16_t>(row);
        }
    }

    const Row* find(char32_t cp) const {
        const std::size_t block = cp >> kShift;
        const Row* begin = rows_ + first_row_[block];
        // A row that starts in this block may reach into the next ones.
        const Row* end = rows_ + std::min<std::size_t>(first_row_[block + 1] + 1, N);
        const Row* it = std::lower_bound(begin, end, cp, [](const Row& row, char32_t value) { return row.last < value; });
        return it != end && it->first <= cp ? it : nullptr;
    }

private:
    static constexpr unsigned kShift = 8;
    static constexpr std::size_t kBlocks = (0x10FFFF >> kShift) + 1;
    static_assert(N < 0xFFFF);
    const Row* rows_;
    std::array<std::uint16_t, kBlocks + 1> first_row_{};
};

constexpr RowIndex kLowerIndex(kLowerRanges);
constexpr RowIndex kCaseIndex(kCaseRanges);

std::uint8_t case_flags(char32_t cp) {
    if (cp < 0x80) {
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return kCased;
        return cp == '\'' || cp == '.' || cp == ':' || cp == '^' || cp == '`' ? kCaseIgnorable : 0;
    }
    const CaseRange* row = kCaseIndex.find(cp);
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
    char bytes[4];
    std::size_t n;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    out.append(bytes, n);
}

void append_lower(std::string& out, char32_t cp) {
    const LowerRange* row = kLowerIndex.find(cp);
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

// Whether the nearest character before `end` that is not case-ignorable is cased,
// reading from `from` on, where that was `cased_at_from`. Only a capital sigma asks,
// so text without one never pays for the property lookups.
bool cased_letter_precedes(std::string_view s, std::size_t from, std::size_t end, bool cased_at_from) {
    bool cased = cased_at_from;
    while (from < end) {
        Context c = context_of(decode(s, from));
        if (c != Context::skip) cased = c == Context::cased;
    }
    return cased;
}

}  // namespace

std::string lower_case(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // The final-sigma test looks back from a capital sigma, but never further
    // than to the last character known to settle it: a previous sigma, or the
    // last ASCII character that is not case-ignorable.
    std::size_t checked = 0;
    bool cased_at_checked = false;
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
            // The last ASCII character here that is not case-ignorable settles
            // the look-back of a sigma further on.
            for (std::size_t i = run_end; i-- > pos;) {
                Context c = context_of(static_cast<unsigned char>(utf8[i]));
                if (c != Context::skip) {
                    checked = i + 1;
                    cased_at_checked = c == Context::cased;
                    break;
                }
            }
            pos = run_end;
            if (pos == utf8.size()) break;
        }
        const std::size_t at = pos;
        const char32_t cp = decode(utf8, pos);
        if (cp == kCapitalSigma) {
            bool is_final = cased_letter_precedes(utf8, checked, at, cased_at_checked) &&
                         !cased_letter_follows(utf8, pos);
            append_utf8(out, is_final ? kFinalSigma : kSmallSigma);
            checked = pos;
            cased_at_checked = true;  // the sigma itself is a cased letter
        } else {
            append_lower(out, cp);
        }
    }
    return out;
}

}  // namespace orvyne
