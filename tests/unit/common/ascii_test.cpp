/*
 * Checks that ascii_lower and ascii_iequals fold only the ASCII letters A to Z, while every byte
 * above 0x7F is copied or compared unchanged.
 */
#include "common/ascii.h"

#include <gtest/gtest.h>

namespace orvyne {
namespace {

TEST(Ascii, LowersAsciiLettersOnly) {
    EXPECT_EQ(ascii_lower("Content-Type: TEXT/Event-Stream"), "content-type: text/event-stream");
    EXPECT_EQ(ascii_lower("\xC3\x84Z"), "\xC3\x84z");  // UTF-8 bytes pass unchanged
    EXPECT_TRUE(ascii_iequals("Mcp-Session-Id", "mcp-session-id"));
    EXPECT_FALSE(ascii_iequals("Mcp-Session-Id", "mcp-session-i"));
    EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));
}

}  // namespace
}  // namespace orvyne
