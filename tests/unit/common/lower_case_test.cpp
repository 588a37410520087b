#include "common/lower_case.h"

#include <clocale>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace orvyne {
namespace {

TEST(LowerCase, UnicodeDefaultMapping) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"Hello, World 42", "hello, world 42"},
        {"ÄRGER IM BÜRO", "ärger im büro"},
        {"ΑΘΗΝΑ", "αθηνα"},
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},  // final sigma
        {"МОСКВА Ё", "москва ё"},
        {"ﾃｽﾄ 東京", "ﾃｽﾄ 東京"},
        {"Straße", "straße"},
        {"İI", "i\xCC\x87i"},  // default, not Turkish: dotted capital I keeps its dot
        {"ＡＢＣ", "ａｂｃ"},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

TEST(LowerCase, IgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "no Turkish locale installed";
    EXPECT_EQ(lower_case("I"), "i");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(LowerCase, ReplacesBrokenUtf8) {
    EXPECT_EQ(lower_case("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
}

using namespace std::string_view_literals;

struct Case {
    std::string_view in;
    std::string_view out;
};

template <std::size_t N>
void expect_all(const Case (&cases)[N]) {
    for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << "input: " << c.in;
}

TEST(LowerCase, MappingsBeyondLatin1) {
    const Case cases[] = {
        {"\0A\0"sv, "\0a\0"sv},                    // NUL is a character like any other
        {"@[`{ AZ az"sv, "@[`{ az az"sv},            // the ASCII neighbours of the letters stay
        {"ÀÖ×ØÞ ß ÿ µ"sv, "àö×øþ ß ÿ µ"sv},          // × is no letter; ß, ÿ and µ are lower already
        {"ĀāĂ Ÿ"sv, "āāă ÿ"sv},                      // alternating pairs; Ÿ lower-cases outside its block
        {"ǄǅǆǇ"sv, "ǆǆǆǉ"sv},                        // title-case digraphs
        {"Ⱥ Ⱦ"sv, "ⱥ ⱦ"sv},                           // the lower-case letter takes one byte more
        {"ẞ \u212A \u2126 \u212B"sv, "ß k ω å"sv},  // capital sharp s, Kelvin, Ohm and Angstrom signs
        {"İSTANBUL"sv, "i\u0307stanbul"sv},          // İ becomes two code points
        {"ᏣᎳᎩ ꭰ"sv, "ꮳꮃꭹ ꭰ"sv},                      // Cherokee lower-cases to the later small letters
        {"ᲑᲐᲢᲝᲜᲘ"sv, "ბატონი"sv},                    // Georgian Mtavruli
        {"\U00010400\U00010427 \U0001E900"sv, "\U00010428\U0001044F \U0001E922"sv},  // Deseret, Adlam
        {"ﬀ ǰ ŉ 😀 東京 \u2168\u24B6"sv, "ﬀ ǰ ŉ 😀 東京 \u2178\u24D0"sv},   // no mapping, or an other-category one
    };
    expect_all(cases);
}

TEST(LowerCase, CapitalSigmaIsFinalAfterACasedLetterWhenNoneFollows) {
    const Case cases[] = {
        {"Σ"sv, "σ"sv},                   // alone
        {" Σ "sv, " σ "sv},
        {"ΑΣ"sv, "ας"sv},                 // end of the text
        {"ΑΣ, ΒΣ."sv, "ας, βς."sv},       // before punctuation
        {"ΑΣΑ"sv, "ασα"sv},               // between letters
        {"ΣΑ"sv, "σα"sv},                 // at the start of a word
        {"aΣ Σb"sv, "aς σb"sv},           // ASCII letters count as cased
        {"1Σ Α1Σ"sv, "1σ α1σ"sv},         // a digit is not cased and breaks the context
        {"ΑΣ1"sv, "ας1"sv},
        {"Α'Σ Α.Σ"sv, "α'ς α.ς"sv},       // apostrophe and full stop are skipped over
        {"ΑΣ'Α ΑΣ:b"sv, "ασ'α ασ:b"sv},   // on both sides
        {"ΑΣ'"sv, "ας'"sv},
        {"Α\u0301Σ"sv, "α\u0301ς"sv},    // so are combining marks
        {"ΑΣ\u0301"sv, "ας\u0301"sv},
        {"ΑΣ\u0301Β"sv, "ασ\u0301β"sv},
        {"\u02B0Σ"sv, "\u02B0σ"sv},     // a modifier letter is cased but skipped as ignorable
        {"Α\u0345Σ \u0345Σ"sv, "α\u0345ς \u0345σ"sv},
        {"ΑΣΣ"sv, "ασς"sv},               // a sigma is a cased letter itself
        {"ΑΣ\u0301Σ"sv, "ασ\u0301ς"sv},
        {"A'\u0301Σ 1'\u0301Σ"sv, "a'\u0301ς 1'\u0301σ"sv},  // ASCII and other ignorables mixed
        {"Α東Σ"sv, "α東σ"sv},
        {"\U00010400Σ"sv, "\U00010428ς"sv},  // astral letters count
        {"Α\xFFΣ"sv, "α\uFFFDσ"sv},       // a replaced byte is no letter
        {"ΑΣ\xFFΒ"sv, "ας\uFFFDβ"sv},
    };
    expect_all(cases);
}

TEST(LowerCase, IllFormedSequencesBecomeOneReplacementPerMaximalPart) {
    const Case cases[] = {
        {"\x80"sv, "\uFFFD"sv},                                  // stray continuation byte
        {"\xC0\xAF"sv, "\uFFFD\uFFFD"sv},                        // overlong leads are never valid
        {"\xE0\x80\xAF"sv, "\uFFFD\uFFFD\uFFFD"sv},              // overlong three-byte form
        {"\xED\xA0\x80"sv, "\uFFFD\uFFFD\uFFFD"sv},              // surrogate
        {"\xF4\x90\x80\x80"sv, "\uFFFD\uFFFD\uFFFD\uFFFD"sv},    // above U+10FFFF
        {"\xF5\xFF"sv, "\uFFFD\uFFFD"sv},
        {"\xE2\x82"sv, "\uFFFD"sv},                              // cut short at the end: one
        {"\xE2\x82" "A\xF0\x9F\x98Ü"sv, "\uFFFDa\uFFFDü"sv}, // cut short before a character
        {"\xC3"sv, "\uFFFD"sv},
        {"\xEF\xBF\xBD"sv, "\uFFFD"sv},                          // a real U+FFFD stays
    };
    expect_all(cases);
}

}  // namespace
}  // namespace orvyne
