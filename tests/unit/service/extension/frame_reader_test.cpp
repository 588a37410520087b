/*
 * Tests FrameReader, which cuts a byte stream into frames made of a four-byte little-endian length
 * and a payload. The run helper builds a reader with a whole-frame callback and an oversize
 * callback. Unless taking whole payloads, it also registers streaming callbacks that accept or
 * decline each frame by its length and then get its payload in pieces. It feeds the chunks in
 * order and records the payloads, the oversize lengths, the announced lengths, any out-of-order
 * piece and the most bytes the reader held between feeds. Tests cut the same frames several ways
 * and expect the same payloads every time.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/extension/frame_reader.h"

namespace orvyne::service {
namespace {

std::string frame(const std::string& payload) { return encode_frame(payload); }

// Payloads end up in frames whether delivered whole or put together from streamed pieces, so every
// take mode is checked against the same list.
struct Outcome {
    std::vector<std::string> frames;
    std::vector<std::uint32_t> oversize;
    // The largest reader.buffered() seen after any feed, used to show what the reader holds back
    // between calls.
    std::size_t buffered_after_each_max = 0;
    std::vector<std::uint32_t> begun;  // lengths announced to a streaming taker
    std::string fault;                 // a piece out of order
};

// How the payloads are taken: whole, as pieces, or every other frame as
// pieces (the taker may decide frame by frame).
enum class Take { whole, pieces, alternate };

// max is the reader's frame limit; take picks which callbacks the reader is given.
Outcome run(const std::vector<std::string>& chunks, std::uint32_t max = kMaxFrameLength, Take take = Take::whole) {
    Outcome out;
    FrameReader reader([&](std::string_view p) { out.frames.emplace_back(p); },
                       [&](std::uint32_t n) { out.oversize.push_back(n); }, max);
    // Holds the payload of a frame the taker accepted and is empty between frames, so a piece or a
    // second begin out of place can be told apart.
    std::optional<std::string> streamed;  // the payload being pieced together
    if (take != Take::whole) {
        reader.stream_payloads(
            [&](std::uint32_t length) {
                // In alternate mode, the second, fourth and later announced frames are declined:
                // the comma expression records the length and returns false, and the reader must
                // then deliver that frame whole through the first callback.
                if (take == Take::alternate && out.begun.size() % 2 == 1) return out.begun.push_back(length), false;
                out.begun.push_back(length);
                // A begin while a streamed frame is still open means the reader started a frame
                // before ending the last one.
                if (streamed) out.fault = "begun twice";
                streamed.emplace();
                return true;
            },
            [&](std::string_view bytes, bool last) {
                // A piece arrived with no accepted frame open.
                if (!streamed) return void(out.fault = "piece outside a frame");
                streamed->append(bytes);
                // Only the last piece closes the frame, and the assembled size must equal the
                // length announced for it.
                if (!last) return;
                if (streamed->size() != out.begun.back()) out.fault = "length differs";
                out.frames.push_back(std::move(*streamed));
                streamed.reset();
            });
    }
    for (const auto& c : chunks) {
        reader.feed(c);
        // Sampled after each chunk, so the maximum covers every point at which the reader waits
        // for more input.
        out.buffered_after_each_max = std::max(out.buffered_after_each_max, reader.buffered());
    }
    return out;
}

// Each case runs in all three take modes and must give the same payloads with no fault.
TEST(FrameReader, CutsFramesWhateverTheChunking) {
    const std::string a = frame(R"({"type":"a"})");
    const std::string b = frame(R"({"type":"b"})");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> want;
    } cases[] = {
        {"one frame", {a}, {R"({"type":"a"})"}},
        {"two frames in one chunk", {a + b}, {R"({"type":"a"})", R"({"type":"b"})"}},
        {"split inside the prefix, then the payload in two",
         {a.substr(0, 2), a.substr(2, 5), a.substr(7)},
         {R"({"type":"a"})"}},
        {"byte by byte", {}, {R"({"type":"a"})"}},
        {"end of one frame and start of the next", {a.substr(0, 6), a.substr(6) + b.substr(0, 3), b.substr(3)},
         {R"({"type":"a"})", R"({"type":"b"})"}},
        {"zero length", {std::string("\0\0\0\0", 4) + a}, {"", R"({"type":"a"})"}},
        {"05 00 00 00 announces five bytes", {std::string("\x05\0\0\0hello", 9)}, {"hello"}},
        {"incomplete frame waits", {a.substr(0, a.size() - 1)}, {}},
    };
    for (auto& c : cases) {
        // The byte-by-byte chunks are filled in here, one per byte of a, which is why the loop
        // variable is not const.
        if (std::string(c.name) == "byte by byte")
            for (char ch : a) c.chunks.emplace_back(1, ch);
        for (Take take : {Take::whole, Take::pieces, Take::alternate}) {
            auto out = run(c.chunks, kMaxFrameLength, take);
            EXPECT_EQ(out.frames, c.want) << c.name << ", take " << int(take);
            EXPECT_EQ(out.fault, "") << c.name << ", take " << int(take);
            // Streamed payloads are never held back.
            if (take == Take::pieces) {
                // A streaming reader may still hold up to the four prefix bytes; after the
                // two-byte chunk of the split case, for example, it holds two.
                EXPECT_LE(out.buffered_after_each_max, 4u) << c.name;
            }
        }
    }
}

// With a limit of 16, a 17-byte payload is reported with its length and skipped, and the "ok"
// frame after it is still read. Buffering never goes past four bytes, so the skipped payload is
// dropped as it arrives.
TEST(FrameReader, OversizeFrameIsSkippedWithoutBufferingAndReadingGoesOn) {
    const std::uint32_t max = 16;
    std::string big(17, 'x');
    const std::string after = frame("ok");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
    } cases[] = {
        {"whole in one chunk", {frame(big) + after}},
        {"in pieces", {frame(big).substr(0, 3), frame(big).substr(3, 9), frame(big).substr(12) + after.substr(0, 2),
                       after.substr(2)}},
    };
    for (const auto& c : cases) {
        for (Take take : {Take::whole, Take::pieces}) {
            auto out = run(c.chunks, max, take);
            EXPECT_EQ(out.oversize, std::vector<std::uint32_t>{17}) << c.name;
            EXPECT_EQ(out.frames, std::vector<std::string>{"ok"}) << c.name;
            EXPECT_LE(out.buffered_after_each_max, 4u) << c.name;
            // Only the frame within the limit was offered to the taker.
            if (take == Take::pieces) {
                // The streaming taker is offered only "ok"'s length of 2, never the skipped
                // frame's 17.
                EXPECT_EQ(out.begun, std::vector<std::uint32_t>{2}) << c.name;
            }
        }
    }
    // Exactly at the limit is still a frame.
    EXPECT_EQ(run({frame(std::string(16, 'y'))}, max).frames.size(), 1u);
}

// 0x0102 is 258 bytes, whose prefix is 02 01 00 00 with the low byte first. encode_frame must
// write that prefix and the reader must read 258 back.
TEST(FrameReader, LengthIsLittleEndianOnAnyHost) {
    std::string payload(0x0102, 'z');
    std::string bytes = std::string("\x02\x01\0\0", 4) + payload;
    EXPECT_EQ(encode_frame(payload).substr(0, 4), bytes.substr(0, 4));
    auto out = run({bytes});
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.frames[0].size(), 0x0102u);
}

// 64u << 20 is 67108864, which passes the default limit; one more is reported. Only the prefix is
// fed, so neither run delivers a frame.
TEST(FrameReader, DefaultLimitAllows64MiBAndNoMore) {
    auto prefix = [](std::uint32_t n) {
        return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 24)};
    };
    EXPECT_TRUE(run({prefix(64u << 20)}).oversize.empty());
    EXPECT_EQ(run({prefix((64u << 20) + 1)}).oversize, std::vector<std::uint32_t>{(64u << 20) + 1});
}

}  // namespace
}  // namespace orvyne::service
