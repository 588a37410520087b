/*
 * Tests the helpers that read a member as text, classify whole numbers, clean exception messages
 * and serialise JSON without throwing.
 */
#include "common/json_text.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvyne {
namespace {

using ojson = nlohmann::ordered_json;

// Tree messages name their browser under this rule; a wrong default here
// files two browsers' data under one cache entry.
TEST(JsonText, TextOrAppliesTheMissingOrEmptyRule) {
    // Missing, null, false, zero and empty-string members all take the fallback, and so does a
    // message that is not an object. Strings come back without quotes, and other values come back
    // as compact JSON, so "0" as a string is kept while 0 as a number is not.
    struct Case {
        const char* message;
        const char* text;
    } cases[] = {
        {R"({})", "fallback"},
        {R"({"k":null})", "fallback"},
        {R"({"k":false})", "fallback"},
        {R"({"k":0})", "fallback"},
        {R"({"k":0.0})", "fallback"},
        {R"({"k":""})", "fallback"},
        {R"({"k":"0"})", "0"},
        {R"({"k":"Brave"})", "Brave"},
        {R"({"k":true})", "true"},
        {R"({"k":-1.5})", "-1.5"},
        {R"({"k":[]})", "[]"},
        {R"({"k":{"a":[1,"x"]}})", R"({"a":[1,"x"]})"},
        {R"(["k"])", "fallback"},
        {R"("k")", "fallback"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_or(ojson::parse(c.message), "k", "fallback"), c.text) << c.message;
}

// Any whole value counts, including unsigned numbers above the int64 range and doubles with no
// fraction such as 3.0 or 1e300. Strings, booleans and null never count.
TEST(JsonText, IntegralNumbersIncludeWholeDoubles) {
    struct Case {
        const char* value;
        bool integral;
    } cases[] = {
        {"3", true}, {"-3", true}, {"18446744073709551615", true}, {"3.0", true}, {"1e300", true},
        {"3.5", false}, {"-0.1", false}, {"\"3\"", false}, {"true", false}, {"null", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_integral_number(ojson::parse(c.value)), c.integral) << c.value;
}

TEST(JsonText, ErrorTextDropsOnlyTheParserTag) {
    // If parse("{") did not throw, FAIL reports the parsed result and the test fails.
    try {
        FAIL() << "parsed: " << ojson::parse("{").dump();
    } catch (const std::exception& e) {
        EXPECT_EQ(error_text(e).rfind("parse error at line 1, column 2: ", 0), 0u) << error_text(e);
    }
    EXPECT_EQ(error_text(std::runtime_error("[not a parser tag] kept")), "[not a parser tag] kept");
    EXPECT_EQ(error_text(std::runtime_error("plain")), "plain");
}

TEST(JsonText, DumpReplacesInvalidUtf8InsteadOfThrowing) {
    // The invalid byte 0xFF becomes U+FFFD in the output rather than raising an exception, and the
    // optional second argument sets the indent width.
    EXPECT_EQ(dump_text(ojson{{"t", std::string("a\xff" "b")}}), "{\"t\":\"a\xEF\xBF\xBD" "b\"}");
    EXPECT_EQ(dump_text(ojson{{"a", 1}}, 2), "{\n  \"a\": 1\n}");
}

}  // namespace
}  // namespace orvyne
