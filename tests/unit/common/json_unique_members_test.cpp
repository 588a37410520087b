/*
 * Tests with_unique_members, which rewrites JSON text so that each object keeps one member per
 * key. The kept member has the last value, placed where the key first appeared, and repeats inside
 * nested values are resolved first. Keys are compared after unescaping. The output drops
 * whitespace between tokens, keeps number literals as written and re-escapes strings. Text that is
 * not exactly one JSON value, or nests deeper than kMaxJsonDepth, is refused with an error.
 */
#include "common/json_unique_members.h"

#include <string>

#include <gtest/gtest.h>

namespace orvyne {
namespace {

TEST(JsonUniqueMembers, LastValueWinsAtTheFirstPlace) {
    struct Case {
        std::string text, unique;
    } cases[] = {
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
        {R"({"a":{"x":1},"b":[1,{"y":1,"y":2}],"a":{"x":2,"x":3}})", R"({"a":{"x":3},"b":[1,{"y":2}]})"},
        // Nested first, then the outer object; the earlier value's own repeats no matter.
        {R"([{"k":[{"a":1,"a":2}],"k":"s"},{"k":1}])", R"([{"k":"s"},{"k":1}])"},
        {R"({"":1,"\u0061":2,"":3,"a":4})", R"({"":3,"a":4})"},
        // Without repeats only the blanks go; literals stay as written.
        {" { \"a\" : [ 1E2 , -0.0 , 1e400 , true , null ] , \"b\" : \"\\u00e4\\/\\n\" } ",
         "{\"a\":[1E2,-0.0,1e400,true,null],\"b\":\"\xC3\xA4/\\n\"}"},
        {"\"s\"", "\"s\""},
        {"12345678901234567890123", "12345678901234567890123"},
    };
    for (const auto& c : cases) {
        auto unique = with_unique_members(c.text);
        ASSERT_TRUE(unique.ok()) << c.text << ": " << unique.error();
        EXPECT_EQ(*unique, c.unique) << c.text;
    }
}

// Many members: found repeated without comparing each with each.
TEST(JsonUniqueMembers, ManyMembers) {
    std::string text = "{";
    // Builds 20000 members over 15000 keys, so keys k0 to k4999 appear twice. That gives k0 the
    // value 15000, while k14999 appears once with 14999 and stays the last member.
    for (int i = 0; i < 20000; ++i) text += "\"k" + std::to_string(i % 15000) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    auto unique = with_unique_members(text);
    ASSERT_TRUE(unique.ok()) << unique.error();
    // The first 17 characters show k0 kept in first place with its later value, followed by k1.
    EXPECT_EQ(unique->substr(0, 17), R"({"k0":15000,"k1":)");
    EXPECT_NE(unique->find(R"("k14999":14999})"), std::string::npos);
}

TEST(JsonUniqueMembers, RefusesWhatIsNotOneJsonValue) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "at byte 0"},
        {"{\"a\":1,\"a\":", "at byte 11"},
        {"{} x", "at byte 3"},
        {"[01]", "at byte 2"},
        {std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'), "nesting deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        auto unique = with_unique_members(c.text);
        ASSERT_FALSE(unique.ok()) << c.text;
        EXPECT_NE(unique.error().find(c.error), std::string::npos) << unique.error();
    }
}

}  // namespace
}  // namespace orvyne
