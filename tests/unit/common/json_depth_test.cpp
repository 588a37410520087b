/*
 * Tests json_depth_within, which reports whether arrays and objects in a text nest no deeper than
 * a limit. Brackets inside strings do not count, even after an escaped quote. Siblings count as
 * one level, not a sum. Text with no brackets passes even a limit of 0. The default limit refuses
 * a million levels.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_depth.h"

namespace orvyne {
namespace {

// Builds a text nested the given number of levels, for example nested(3) is "[[[]]]".
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonDepth, CountsArraysAndObjectsButNotBracketsInStrings) {
    struct Case { std::string text; std::size_t max; bool within; };
    for (const auto& c : {Case{"{}", 1, true},
                          Case{"{\"a\":[1]}", 1, false},
                          Case{"{\"a\":[1]}", 2, true},
                          Case{"[\"[[[[\"]", 1, true},
                          Case{"[\"\\\"[[[\"]", 1, true},  // escaped quote keeps the string open
                          Case{"[[],[],[]]", 2, true},      // siblings do not add up
                          Case{nested(512), 512, true},
                          Case{nested(513), 512, false},
                          Case{"not json at all", 0, true}}) {
        EXPECT_EQ(json_depth_within(c.text, c.max), c.within) << c.text.substr(0, 40);
    }
}

TEST(JsonDepth, AMillionLevelsIsRefusedBeforeAnyRecursion) {
    EXPECT_FALSE(json_depth_within(nested(1'000'000)));
}

}  // namespace
}  // namespace orvyne
