#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace orvyne {
namespace {

// A nullopt result means there was nothing to change, so the input is returned unchanged.
std::string whole(std::string_view text) {
    auto mended = without_lone_surrogates(text);
    return mended ? *mended : std::string(text);
}

TEST(LoneSurrogates, MendsHalvesAndKeepsPairsAndOtherEscapes) {
    struct Case { const char* in; const char* want; } cases[] = {
        {R"("plain")", R"("plain")"},
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        {R"("\ud83d")", R"("\ufffd")"},
        {R"("\ude00 x")", R"("\ufffd x")"},
        {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
        {R"("\\ud83d")", R"("\\ud83d")"},        // an escaped backslash, then text
        {R"("\\\ud83d")", R"("\\\ufffd")"},
        {R"("\uD83D" "\u00e9")", R"("\ufffd" "\u00e9")"},
        {R"("\ud83d\u00")", R"("\ufffd\u00")"},  // cut off at the end
        {R"(\)", R"(\)"},
    };
    // The input is streamed after each failure so that the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(whole(c.in), c.want) << c.in;
}

// However the text is cut into pieces, the mender's output joined is what
// the whole text gives.
TEST(LoneSurrogates, MenderInPiecesGivesWhatTheWholeGives) {
    const std::string texts[] = {
        R"({"a":"\ud83d\ude00 \ud83d x \ude00","b":"\\ud83d\\","c":"\ud83d\ud83d\ude00\u00e9\n"})",
        R"(["\ud83d"])",
        R"("\uDBFF\uDFFF\uDBFF")",
        R"(\\\\\\\u)",
    };
    for (const auto& text : texts) {
        const std::string want = whole(text);
        // Every piece size from one byte up to the whole text is tried.
        for (std::size_t size = 1; size <= text.size(); ++size) {
            LoneSurrogateMender mender;
            std::string got;
            for (std::size_t at = 0; at < text.size(); at += size) {
                // Only the piece that reaches the end is marked last, so the mender must give out
                // anything it is holding back at that point.
                const bool last = at + size >= text.size();
                got.append(mender.mend(std::string_view(text).substr(at, size), last));
            }
            EXPECT_EQ(got, want) << text << " in pieces of " << size;
        }
        // The first cut at every place, the rest whole.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            LoneSurrogateMender mender;
            std::string got(mender.mend(std::string_view(text).substr(0, cut), false));
            got.append(mender.mend(std::string_view(text).substr(cut), true));
            EXPECT_EQ(got, want) << text << " cut at " << cut;
        }
    }
}

// A byte that is truncated, overlong, encodes a surrogate, lies past U+10FFFF or can never occur
// in UTF-8 makes the whole text invalid.
TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("\xC3\xA4rger \xE2\x80\xA6 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));              // truncated
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xFF"));
}

}  // namespace
}  // namespace orvyne
