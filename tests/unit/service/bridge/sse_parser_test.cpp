/*
 * Tests SseParser, which turns chunks of a server-sent event stream into dispatched events. A
 * table checks field parsing, line endings, comments, BOM removal and the dispatch rules, using a
 * parser with a 1024-byte limit. Further tests cover the remembered retry value, refusal of data
 * or a line past the limit, and whether the bytes fed so far leave an event begun.
 */
#include "service/bridge/sse_parser.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvyne::service::bridge {
namespace {

// events: the type, data and id of each dispatched SseEvent, compared as a whole list.
struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<SseEvent> events;
};

// Test listings show the case name rather than the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SseParserTable : public ::testing::TestWithParam<Case> {};

TEST_P(SseParserTable, ParsesAsExpected) {
    const Case& c = GetParam();
    // Every chunk must be accepted. The first refusal stops the case through ASSERT and shows the
    // parser's error.
    SseParser parser(1024);
    std::vector<SseEvent> got;
    for (const auto& chunk : c.chunks) {
        auto events = parser.feed(chunk);
        ASSERT_TRUE(events) << events.error();
        got.insert(got.end(), events->begin(), events->end());
    }
    EXPECT_EQ(got, c.events);
}

// Rules shown by these rows: an event is dispatched only on a blank line and only if its data is
// non-empty. The event type resets after each dispatch, while the id carries over. A line with no
// colon is a field with an empty value, so a bare data line adds an empty line to the data. A BOM
// is dropped even when it is split across chunks.
INSTANTIATE_TEST_SUITE_P(
    Cases, SseParserTable,
    ::testing::Values(
        Case{"message_event", {"event: message\ndata: {\"a\":1}\n\n"}, {{"message", "{\"a\":1}", ""}}},
        Case{"no_event_type", {"data: x\n\n"}, {{"", "x", ""}}},
        Case{"id_kept", {"id: 7\ndata: x\n\n"}, {{"", "x", "7"}}},
        Case{"data_lines_joined", {"data: a\ndata: b\n\n"}, {{"", "a\nb", ""}}},
        Case{"no_space_after_colon", {"data:x\n\n"}, {{"", "x", ""}}},
        Case{"only_one_space_removed", {"data:  x\n\n"}, {{"", " x", ""}}},
        Case{"crlf_lines", {"data: x\r\n\r\n"}, {{"", "x", ""}}},
        Case{"cr_lines", {"data: x\r\r"}, {{"", "x", ""}}},
        Case{"crlf_split_between_chunks", {"data: x\r", "\n\r", "\n"}, {{"", "x", ""}}},
        Case{"event_split_everywhere", {"da", "ta: {\"a\"", ":1}", "\n", "\n"}, {{"", "{\"a\":1}", ""}}},
        Case{"comment_ignored", {": keep-alive\n\ndata: x\n\n"}, {{"", "x", ""}}},
        Case{"empty_data_not_dispatched", {"event: ping\ndata:\n\n"}, {}},
        Case{"no_data_not_dispatched", {"id: 1\n\n"}, {}},
        Case{"unfinished_event_waits", {"data: x\n"}, {}},
        Case{"event_type_resets", {"event: a\ndata: 1\n\ndata: 2\n\n"}, {{"a", "1", ""}, {"", "2", ""}}},
        Case{"id_persists", {"id: 5\ndata: 1\n\ndata: 2\n\n"}, {{"", "1", "5"}, {"", "2", "5"}}},
        Case{"unknown_field_ignored", {"foo: bar\ndata: x\n\n"}, {{"", "x", ""}}},
        Case{"field_without_colon", {"data\ndata: x\n\n"}, {{"", "\nx", ""}}},
        Case{"bom_dropped", {"\xEF\xBB\xBF" "data: x\n\n"}, {{"", "x", ""}}},
        Case{"bom_split", {"\xEF", "\xBB\xBF" "data: x\n\n"}, {{"", "x", ""}}},
        Case{"two_events_one_chunk", {"data: 1\n\ndata: 2\n\n"}, {{"", "1", ""}, {"", "2", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseParser, RetryFieldRemembered) {
    SseParser parser(1024);
    ASSERT_TRUE(parser.feed("retry: 2500\n\n"));
    // The value comes from the retry field even though no event was dispatched.
    EXPECT_EQ(parser.retry_ms(), 2500u);
    ASSERT_TRUE(parser.feed("retry: soon\n\n"));
    // A value that is not a number leaves the earlier retry value in place.
    EXPECT_EQ(parser.retry_ms(), 2500u);
}

TEST(SseParser, RefusesAnEventOverTheLimit) {
    SseParser parser(16);
    // The first line fits under 16 bytes. The second, still with no blank line to end the event,
    // pushes the data being collected past the limit.
    EXPECT_TRUE(parser.feed("data: 0123456789\n"));
    EXPECT_FALSE(parser.feed("data: 0123456789\n"));  // the data now holds 22 bytes
    SseParser unfinished(16);
    // An unfinished line counts against the limit as well: "data: " plus 16 characters is 22 bytes
    // with no line ending.
    EXPECT_FALSE(unfinished.feed("data: 0123456789abcdef"));  // one line without an end
}

// Whether what was fed so far leaves an event begun and not dispatched: the
// bridge counts such an answer as lost when it has to end.
TEST(SseParser, KnowsWhenAnEventIsBegun) {
    struct Partial {
        const char* name;
        std::vector<std::string> chunks;
        bool begun;
    };
    // Even two leading BOM bytes on their own count as a begun event, as the bom_only row expects.
    const Partial cases[] = {
        {"nothing", {}, false},
        {"whole_event", {"data: x\n\n"}, false},
        {"comment_line", {": keep-alive\n\n"}, false},
        {"data_line_cut", {"data: {\"id\""}, true},
        {"data_without_blank_line", {"data: x\n"}, true},
        {"second_event_cut", {"data: 1\n\n", "data: 2"}, true},
        {"bom_only", {"\xEF\xBB"}, true},
    };
    for (const auto& c : cases) {
        SseParser parser(1024);
        for (const auto& chunk : c.chunks) ASSERT_TRUE(parser.feed(chunk)) << c.name;
        EXPECT_EQ(parser.holds_partial_event(), c.begun) << c.name;
    }
}

}  // namespace
}  // namespace orvyne::service::bridge
