/*
 * Tests that lower_case applies the default Unicode lowercase mapping to UTF-8 text whatever the
 * process locale, and that it replaces invalid bytes with U+FFFD.
 */
#include "service/tools/lower_case.h"

#include <clocale>

#include <gtest/gtest.h>

namespace orvyne::service::tools {
namespace {

// Half-width katakana and CJK pass through unchanged, ß is kept rather than expanded, and
// full-width Latin letters are lowered too.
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
    // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
    // before the locale is switched.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    // Under a Turkish C locale a locale-aware lowering would turn "I" into dotless ı; the expected
    // "i" shows the process locale is ignored.
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "no Turkish locale installed";
    EXPECT_EQ(lower_case("I"), "i");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(LowerCase, ReplacesBrokenUtf8) {
    // The literal is split so that \xFF does not swallow the following B as another hex digit. The
    // lone 0xFF becomes EF BF BD (U+FFFD), and the letters around it are still lowered.
    EXPECT_EQ(lower_case("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace orvyne::service::tools
