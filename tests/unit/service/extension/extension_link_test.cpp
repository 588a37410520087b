/*
 * Tests ExtensionLink. The link reads length-prefixed frames from its input, stores tree messages
 * in a per-browser cache or passes them to a relay callback, and starts a grace timer when input
 * ends. Each test builds a Harness that hands the link an io_context, a writer that records
 * output, a clock the test sets, and callbacks that capture log lines and exit codes. Messages go
 * in through on_input as encode_frame frames, either whole or cut into pieces. The tests then
 * check the captured lines, the cache entries, connected() and grace_pending(). The short_id and
 * duration_text helpers, which shape the log lines, are also checked on their own.
 */
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "service/extension/extension_link.h"

namespace orvyne::service {
namespace {

using namespace std::chrono_literals;

// Keeps every write, so tests can check that handling incoming messages writes nothing and that
// getTree goes out as exactly one write; flush_blocking does nothing here.
class FakeWriter : public StdoutWriter {
public:
    std::vector<std::string> writes;
    void write(std::string bytes) override { writes.push_back(std::move(bytes)); }
    void flush_blocking() override {}
};

// One call of the relay callback: the body handed on, and the id and brand the link resolved for
// it.
struct Relayed {
    std::string body;
    std::string browserId, browserBrand;
};

// A link on its own loop, with a fake clock, captured lines and exit codes.
struct Harness {
    // Never run except in the grace tests, where run() returns once the 20 ms timer has fired and
    // nothing else is pending.
    boost::asio::io_context io;
    FakeWriter out;
    std::vector<std::string> lines;
    std::vector<int> exits;
    // Starts at 1000, so an entry stored without moving the clock has updatedAt 1000. Tests raise
    // it between sends to tell an entry's first store from its replacement.
    std::int64_t now = 1000;
    // Declared after the members its lambdas capture, so they exist before the link is built. The
    // lambdas read now and append to lines at call time, not at construction.
    ExtensionLink link{io, out, [this](int code) { exits.push_back(code); },
                       ExtensionLink::Options{20ms, [this] { return now; },
                                              [this](std::string_view l) { lines.emplace_back(l); }}};

    // Feeds the whole frame in one on_input call; the ojson overload sends its compact dump.
    void send(const std::string& payload) { link.on_input(encode_frame(payload)); }
    void send(const ojson& message) { send(message.dump()); }
};

// Builds a message whose data.tree holds one window node per count, named w0, w1 and so on, with
// empty libraries and globalNotes. For example, tree_message("abc", "Chrome", 2) yields the line
// "Tree updated from Chrome (abc…): 2 windows.".
ojson tree_message(const std::string& id, const std::string& brand, int windows, const char* type = "treeUpdate") {
    ojson tree = ojson::array();
    for (int i = 0; i < windows; ++i) tree.push_back({{"type", "window"}, {"id", "w" + std::to_string(i)}});
    return {{"type", type}, {"browserId", id}, {"browserBrand", brand},
            {"data", {{"tree", tree}, {"libraries", ojson::array()}, {"globalNotes", ojson::array()}}}};
}

// Each case lists the log lines expected and, if stored, the id and brand the cache entry must
// carry. The 36-character id shows only its first 16 characters, "3f2c9a1e-7b4d-4e", before the
// ellipsis. A missing, empty, null, false or 0 id or brand falls back to "unknown" or "Unknown".
// In this cache mode, missing or null data is a bad message.
TEST(ExtensionLink, HandlesEachMessageByTheRules) {
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> lines;  // exact, or a prefix when ending in "*"
        std::optional<std::pair<std::string, std::string>> stored;  // id, brand
    } cases[] = {
        {"treeUpdate", tree_message("abc", "Chrome", 2).dump(),
         {"[orvyne-mcp] Tree updated from Chrome (abc…): 2 windows."}, {{"abc", "Chrome"}}},
        {"treeResponse acts alike", tree_message("abc", "Brave", 1, "treeResponse").dump(),
         {"[orvyne-mcp] Tree updated from Brave (abc…): 1 windows."}, {{"abc", "Brave"}}},
        {"36-character id shows 16", tree_message("3f2c9a1e-7b4d-4e8a-9c61-2d5f0b8e7a13", "Chrome", 0).dump(),
         {"[orvyne-mcp] Tree updated from Chrome (3f2c9a1e-7b4d-4e…): 0 windows."},
         {{"3f2c9a1e-7b4d-4e8a-9c61-2d5f0b8e7a13", "Chrome"}}},
        {"16 characters counted as code points, not bytes",
         tree_message("äöüßéèêëàáâãåæçñ-tail", "Chrome", 0).dump(),
         {"[orvyne-mcp] Tree updated from Chrome (äöüßéèêëàáâãåæçñ…): 0 windows."},
         {{"äöüßéèêëàáâãåæçñ-tail", "Chrome"}}},
        {"defaults when missing", R"({"type":"treeUpdate","data":{"tree":[{}]}})",
         {"[orvyne-mcp] Tree updated from Unknown (unknown…): 1 windows."}, {{"unknown", "Unknown"}}},
        {"defaults when empty, null, false or 0",
         R"({"type":"treeUpdate","browserId":"","browserBrand":null,"data":{}})",
         {"[orvyne-mcp] Tree updated from Unknown (unknown…): 0 windows."}, {{"unknown", "Unknown"}}},
        {"false and 0 are empty too", R"({"type":"treeUpdate","browserId":0,"browserBrand":false,"data":{}})",
         {"[orvyne-mcp] Tree updated from Unknown (unknown…): 0 windows."}, {{"unknown", "Unknown"}}},
        {"data without tree counts 0 windows", R"({"type":"treeUpdate","browserId":"x","data":{"libraries":[]}})",
         {"[orvyne-mcp] Tree updated from Unknown (x…): 0 windows."}, {{"x", "Unknown"}}},
        {"missing data is a bad message", R"({"type":"treeUpdate","browserId":"x"})",
         {"[orvyne-mcp] Bad message: *"}, std::nullopt},
        {"null data is a bad message", R"({"type":"treeResponse","browserId":"x","data":null})",
         {"[orvyne-mcp] Bad message: *"}, std::nullopt},
        {"not JSON", "hello there", {"[orvyne-mcp] Bad message: *"}, std::nullopt},
        {"nested too deep to copy safely",
         R"({"type":"treeUpdate","data":{"tree":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
         {"[orvyne-mcp] Bad message: nesting deeper than 512 levels"}, std::nullopt},
        {"empty payload", "", {"[orvyne-mcp] Bad message: *"}, std::nullopt},
        {"invalid UTF-8", "{\"type\":\"treeUpdate\",\"browserId\":\"\xff\",\"data\":{}}",
         {"[orvyne-mcp] Bad message: *"}, std::nullopt},
        {"half a surrogate pair becomes U+FFFD",
         R"({"type":"treeUpdate","browserId":"a\\ud83d","browserBrand":"Chr\ud83d",)"
         R"("data":{"tree":[{"title":"\ud83d\ude00 cut \ude00","memoText":"end\uD83D"}]}})",
         {"[orvyne-mcp] Tree updated from Chr\xEF\xBF\xBD (a\\ud83d…): 1 windows."}, {{"a\\ud83d", "Chr\xEF\xBF\xBD"}}},
        {"other type ignored silently", R"({"type":"ping","data":{}})", {}, std::nullopt},
        {"no type ignored silently", R"({"browserId":"x","data":{}})", {}, std::nullopt},
        {"not an object ignored silently", R"([1,2])", {}, std::nullopt},
    };
    // A frame is read as its bytes arrive; how they are cut changes nothing.
    // 11 bytes cut the surrogate escapes above at several places.
    for (const std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(11)})
    for (const auto& c : cases) {
        // A fresh harness for each case and piece size, so lines, cache and connected state never
        // carry over.
        Harness h;
        const std::string frame = encode_frame(c.payload);
        // Piece 0 feeds the frame in one call; any other size cuts it into that many bytes per
        // call, the last call shorter. A 30-byte frame with piece 11 goes in as 11, 11 and 8
        // bytes.
        if (piece == 0) h.link.on_input(frame);
        else
            for (std::size_t at = 0; at < frame.size(); at += piece) h.link.on_input(frame.substr(at, piece));
        // Set after feeding, so it labels only the assertions below.
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        // Stops this case before the loop indexes past the captured lines.
        ASSERT_EQ(h.lines.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const auto& want = c.lines[i];
            // A trailing star means only the text before it must match, since the detail after
            // "Bad message: " comes from the parser.
            if (want.ends_with("*"))
                EXPECT_TRUE(h.lines[i].starts_with(want.substr(0, want.size() - 1))) << c.name << ": " << h.lines[i];
            else
                EXPECT_EQ(h.lines[i], want) << c.name;
        }
        // For a stored case, exactly one entry holds the resolved id and brand, stamped with the
        // harness clock's 1000.
        if (c.stored) {
            ASSERT_EQ(h.link.cache().size(), 1u) << c.name;
            auto e = h.link.cache().entries()[0];
            EXPECT_EQ(e->browserId, c.stored->first) << c.name;
            EXPECT_EQ(e->browserBrand, c.stored->second) << c.name;
            EXPECT_EQ(e->updatedAt, 1000) << c.name;
            // A chunked feed must store the same tree text as a second harness fed the whole
            // frame, so cutting cannot change the data.
            if (piece != 0) {
                Harness whole;
                whole.send(c.payload);
                EXPECT_EQ(e->data.tree_view(true), whole.link.cache().entries()[0]->data.tree_view(true)) << c.name;
            }
            // All three views are array text even when data lacked tree, libraries or globalNotes,
            // as in the "data without tree" and empty-data cases.
            EXPECT_TRUE(e->data.tree_view(true).starts_with('[') && e->data.library_summaries().starts_with('[') &&
                        e->data.global_notes().starts_with('['))
                << c.name;
            // Storing an update marks the link connected; a bad or ignored message leaves it
            // unconnected and the cache empty.
            EXPECT_TRUE(h.link.connected()) << c.name;
        } else {
            EXPECT_TRUE(h.link.cache().empty()) << c.name;
            EXPECT_FALSE(h.link.connected()) << c.name;
        }
        // Handling incoming messages never writes to the output.
        EXPECT_TRUE(h.out.writes.empty()) << c.name;
    }
}

// A bad frame followed by a good one in the same chunk: the first is reported and reading goes on,
// so the second is still stored.
TEST(ExtensionLink, BadFrameThenGoodFrameInOneChunk) {
    Harness h;
    h.link.on_input(encode_frame("not json") + encode_frame(tree_message("b1", "Chrome", 3).dump()));
    ASSERT_EQ(h.lines.size(), 2u);
    EXPECT_TRUE(h.lines[0].starts_with("[orvyne-mcp] Bad message: "));
    EXPECT_EQ(h.lines[1], "[orvyne-mcp] Tree updated from Chrome (b1…): 3 windows.");
    EXPECT_EQ(h.link.cache().size(), 1u);
}

// Announces a length one past kMaxFrameLength and then delivers that many filler bytes. The link
// must report the size against the 67108864-byte limit, discard the filler, and read the frame
// that follows normally.
TEST(ExtensionLink, OversizeFrameGetsALineAndTheNextFrameIsRead) {
    Harness h;
    std::uint32_t n = kMaxFrameLength + 1;
    // The four prefix bytes, least significant first, fed before any payload.
    h.link.on_input(std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                                static_cast<char>(n >> 24)});
    // A 1 MiB slice reused for each feed, so the test never builds the whole oversize payload.
    std::string filler(1 << 20, ' ');
    // Feeds exactly n bytes, so the next frame starts right on its own prefix.
    for (std::uint32_t left = n; left > 0;) {
        auto k = std::min<std::uint32_t>(left, filler.size());
        h.link.on_input(std::string_view(filler).substr(0, k));
        left -= k;
    }
    h.send(tree_message("b1", "Chrome", 1));
    ASSERT_EQ(h.lines.size(), 2u);
    EXPECT_EQ(h.lines[0], "[orvyne-mcp] Bad message: frame of 67108865 bytes is over the 67108864-byte limit; skipped.");
    EXPECT_EQ(h.lines[1], "[orvyne-mcp] Tree updated from Chrome (b1…): 1 windows.");
}

// Entries keep the order in which their ids were first stored. A second update for "a" replaces
// its brand, data and updatedAt at index 0 rather than moving it after "b". find returns nullptr
// for an id never stored.
TEST(ExtensionLink, CacheKeepsFirstStoredOrderAndReplacesInPlace) {
    Harness h;
    h.send(tree_message("a", "Chrome", 1));
    h.now = 2000;
    h.send(tree_message("b", "Brave", 2));
    h.now = 3000;
    h.send(tree_message("a", "Chrome Beta", 5));

    const auto& entries = h.link.cache().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->browserId, "a");
    EXPECT_EQ(entries[0]->browserBrand, "Chrome Beta");
    EXPECT_EQ(entries[0]->data.top_level_count(), 5u);
    EXPECT_EQ(entries[0]->updatedAt, 3000);
    EXPECT_EQ(entries[1]->browserId, "b");
    EXPECT_EQ(entries[1]->updatedAt, 2000);
    EXPECT_EQ(h.link.cache().find("b")->data.top_level_count(), 2u);
    EXPECT_EQ(h.link.cache().find("zzz"), nullptr);
}

// Node members come back in the order sent, zeta before alpha, and _depth does not appear in
// tree_view(true).
TEST(ExtensionLink, TreeNodesKeepTheirMemberOrder) {
    Harness h;
    h.send(std::string(
        R"({"type":"treeUpdate","browserId":"a","data":{"tree":[{"zeta":1,"alpha":2,"_depth":0,"children":[]}]}})"));
    EXPECT_EQ(h.link.cache().find("a")->data.tree_view(true), R"([{\"zeta\":1,\"alpha\":2,\"children\":[]}])");
}

// Two on_listening calls and a begin_relay still send getTree only once. The frame is the prefix
// 0x12, which is the 18 bytes of {"type":"getTree"}, followed by that payload, 22 bytes in all.
TEST(ExtensionLink, GetTreeGoesOutOnceAsOneFrame) {
    Harness h;
    h.link.on_listening();
    h.link.on_listening();
    h.link.begin_relay([](auto&&...) {});
    ASSERT_EQ(h.out.writes.size(), 1u);
    // Built with an explicit length because the three zero bytes of the prefix would end a plain C
    // string.
    EXPECT_EQ(h.out.writes[0], std::string("\x12\0\0\0{\"type\":\"getTree\"}", 22));
    EXPECT_TRUE(h.link.connected());
}

// A message sent before begin_relay is cached. Afterwards, each tree message goes to the callback
// and the cache stays as it was. A message without data is relayed with only the resolved id and
// brand, and null data is relayed as null rather than refused.
TEST(ExtensionLink, RelayModeHandsMessagesOnAndLeavesTheCacheAlone) {
    Harness h;
    h.send(tree_message("early", "Chrome", 1));  // before the listen outcome: cached
    std::vector<Relayed> relayed;
    h.link.begin_relay([&](std::string body, const std::string& id, const std::string& brand) {
        relayed.push_back({std::move(body), id, brand});
    });
    // The one write is the getTree frame that begin_relay sends.
    ASSERT_EQ(h.out.writes.size(), 1u);  // getTree
    // Cleared so the empty-lines check below sees only what relay mode logged.
    h.lines.clear();

    h.send(tree_message("late", "Brave", 2, "treeResponse"));
    h.send(std::string(R"({"type":"treeUpdate"})"));
    h.send(std::string(R"({"type":"treeUpdate","browserId":"n","data":null})"));

    // All three messages are relayed, including the two that cache mode would call bad messages.
    ASSERT_EQ(relayed.size(), 3u);
    EXPECT_EQ(relayed[0].browserId, "late");
    EXPECT_EQ(relayed[0].browserBrand, "Brave");
    EXPECT_EQ(ojson::parse(relayed[0].body)["data"]["tree"].size(), 2u);
    EXPECT_EQ(relayed[1].body, R"({"browserId":"unknown","browserBrand":"Unknown"})");
    EXPECT_EQ(relayed[1].browserId, "unknown");
    EXPECT_EQ(relayed[1].browserBrand, "Unknown");
    // The body puts data first, then the resolved browserId and browserBrand.
    EXPECT_EQ(relayed[2].body, R"({"data":null,"browserId":"n","browserBrand":"Unknown"})");
    EXPECT_TRUE(h.lines.empty());
    ASSERT_EQ(h.link.cache().size(), 1u);
    EXPECT_EQ(h.link.cache().entries()[0]->browserId, "early");
}

// Whole seconds when the milliseconds divide by 1000, otherwise milliseconds: 1500 gives "1500ms",
// and 0 gives "0s".
TEST(ExtensionLink, DurationTextShowsWholeSecondsOrMilliseconds) {
    const std::pair<std::chrono::milliseconds, std::string> cases[] = {
        {30000ms, "30s"}, {1000ms, "1s"}, {20ms, "20ms"}, {1500ms, "1500ms"}, {0ms, "0s"}};
    for (const auto& [d, text] : cases) EXPECT_EQ(duration_text(d), text) << d.count();
}

// Input ending after listening starts the grace timer and logs its length. Running the loop fires
// it, which logs and calls the exit callback with 0.
TEST(ExtensionLink, GraceExpiryExitsWithZero) {
    Harness h;
    h.link.on_listening();
    h.link.on_input_end();
    EXPECT_FALSE(h.link.connected());
    EXPECT_TRUE(h.link.grace_pending());
    // The harness's grace is 20 ms: the line tells the period actually served.
    EXPECT_EQ(h.lines, std::vector<std::string>{"[orvyne-mcp] Extension disconnected. Serving stale cache for 20ms."});

    // Blocks until the 20 ms timer fires and its handler runs.
    h.io.run();

    EXPECT_EQ(h.exits, std::vector<int>{0});
    EXPECT_FALSE(h.link.grace_pending());
    EXPECT_EQ(h.lines.back(), "[orvyne-mcp] Grace period expired. Exiting.");
}

// storeTreeUpdate, called while the grace timer is pending, cancels it and marks the link
// connected, so running the loop calls no exit.
TEST(ExtensionLink, StoredUpdateCancelsTheGraceTimer) {
    Harness h;
    h.send(tree_message("a", "Chrome", 1));
    h.link.on_input_end();
    ASSERT_TRUE(h.link.grace_pending());

    // What the update route does for a relaying instance.
    ASSERT_TRUE(h.link.storeTreeUpdate("b", "Brave", ojson{{"tree", ojson::array({ojson::object()})}}));
    EXPECT_FALSE(h.link.grace_pending());
    EXPECT_TRUE(h.link.connected());

    h.io.run();  // returns at once: nothing is left pending
    EXPECT_TRUE(h.exits.empty());
    // Both "a" from the frame and "b" from the direct call are kept.
    EXPECT_EQ(h.link.cache().size(), 2u);
}

// storeTreeUpdate with a null ojson returns false and stores nothing; the grace timer started by
// on_input_end stays pending.
TEST(ExtensionLink, StoreWithNullDataFailsAndStoresNothing) {
    Harness h;
    h.link.on_input_end();
    EXPECT_FALSE(h.link.storeTreeUpdate("a", "Chrome", ojson()));
    EXPECT_TRUE(h.link.cache().empty());
    EXPECT_TRUE(h.link.grace_pending());
}

// short_id keeps at most 16 characters and appends "…", so an empty id gives the ellipsis alone.
// Each emoji is four bytes but counts as one character, so 17 emoji keep 16.
TEST(ShortId, CountsCharactersNotBytes) {
    EXPECT_EQ(short_id(""), "…");
    EXPECT_EQ(short_id("0123456789abcdef"), "0123456789abcdef…");
    EXPECT_EQ(short_id("0123456789abcdefg"), "0123456789abcdef…");
    EXPECT_EQ(short_id("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀"), "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀…");
}

}  // namespace
}  // namespace orvyne::service
