/*
 * Feeds byte chunks to LineSplitter and checks the complete lines it returns, how it handles CR
 * and LF, and how many bytes it still holds. Each case feeds its chunks in order into one splitter
 * with a limit of 8 bytes per line. A refused line comes back empty and is written as "!" in the
 * expected list.
 */
#include "service/bridge/line_splitter.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvyne::service::bridge {
namespace {

// "!" stands for a refused (over-long) line in the expected output.
struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    // The bytes of an unfinished line still held after the last chunk.
    std::size_t pending = 0;
};

// Test listings show the case name rather than the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LineSplitterTable : public ::testing::TestWithParam<Case> {};

TEST_P(LineSplitterTable, SplitsAsExpected) {
    const Case& c = GetParam();
    // The limit of 8 does not count the line ending: 12345678 followed by \r\n passes, but
    // 123456789 is refused. That refusal is reported once, however many chunks the line spans.
    LineSplitter splitter(8);
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks)
        for (auto& line : splitter.feed(chunk)) got.push_back(line ? *line : "!");
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(splitter.pending(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitterTable,
    ::testing::Values(
        Case{"one_line", {"{}\n"}, {"{}"}},
        Case{"two_lines_one_chunk", {"a\nb\n"}, {"a", "b"}},
        Case{"crlf_ending_dropped", {"a\r\nb\r\n"}, {"a", "b"}},
        Case{"cr_split_from_lf", {"a\r", "\nb\n"}, {"a", "b"}},
        Case{"only_last_cr_dropped", {"a\r\r\n"}, {"a\r"}},
        Case{"cr_inside_line_kept", {"a\rb\n"}, {"a\rb"}},
        Case{"line_split_across_chunks", {"{\"a\"", ":1", "}\n"}, {"{\"a\":1}"}},
        Case{"unfinished_line_waits", {"ab\ncd"}, {"ab"}, 2},
        Case{"empty_lines_kept", {"\n\n"}, {"", ""}},
        Case{"empty_chunk", {""}, {}},
        Case{"exactly_the_limit", {"12345678\n"}, {"12345678"}},
        Case{"limit_with_crlf", {"12345678\r\n"}, {"12345678"}},
        Case{"over_the_limit_refused", {"123456789\nok\n"}, {"!", "ok"}},
        Case{"over_the_limit_across_chunks_refused_once", {"12345", "67890", "12345", "\nok\n"}, {"!", "ok"}},
        Case{"over_the_limit_at_line_end", {"123456789", "\n"}, {"!"}},
        Case{"utf8_bytes_untouched", {"\xC3\xA9\xE2\x82\xAC\n"}, {"\xC3\xA9\xE2\x82\xAC"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvyne::service::bridge
