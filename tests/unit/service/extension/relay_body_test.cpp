// A relaying instance's /update bodies, made from the frame's bytes as they
// arrive, against the bodies it made through a DOM (reference/), byte for
// byte: the message shapes the link's tables know, every value form, names
// given twice, refusals, and the sample data sets, each cut into pieces of
// several sizes. Numbers are also checked against the texts the primary
// writes for them, so that a number reads the same through a relay.
#include "service/extension/relay_body.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "common/json_depth.h"
#include "service/extension/extension_link.h"
#include "service/extension/reference/relay_body_dom.h"

namespace orvyne::service {
namespace {

using ojson = nlohmann::ordered_json;

// Discards all output, so relay runs need not look at the getTree write that begin_relay makes.
class NullWriter : public StdoutWriter {
public:
    void write(std::string) override {}
    std::size_t flush_blocking(std::chrono::steady_clock::time_point) override { return 0; }
};

// One call of the relay callback: the body and the id and brand resolved for it.
struct Relayed {
    std::string body, browserId, browserBrand;
};

// What a relaying link posts for one frame, its bytes handed over `piece`
// at a time (0: the whole frame at once), and the lines it wrote.
struct RelayRun {
    // Every call of the relay callback, in order.
    std::vector<Relayed> relayed;
    // Every log line the link wrote while reading the frame.
    std::vector<std::string> lines;
};
// Builds a link with a fixed clock of 1000 and puts it in relay mode before any input, so each
// message goes to the callback and never to the cache. The frame is then fed piece bytes at a
// time. Piece 0 becomes the frame size, so the loop makes one call; a 30-byte frame with piece 11
// is fed as 11, 11 and 8.
RelayRun relay_frame(const std::string& payload, std::size_t piece) {
    // Never run; feeding input needs no timer here.
    boost::asio::io_context io;
    NullWriter out;
    RelayRun run;
    ExtensionLink link(
        io, out, [](int) {},
        ExtensionLink::Options{std::chrono::milliseconds(20), [] { return std::int64_t{1000}; },
                               [&](std::string_view l) { run.lines.emplace_back(l); }});
    link.begin_relay([&](std::string body, const std::string& id, const std::string& brand) {
        run.relayed.push_back({std::move(body), id, brand});
    });
    const std::string frame = encode_frame(payload);
    if (piece == 0) piece = frame.size();
    for (std::size_t at = 0; at < frame.size(); at += piece) link.on_input(std::string_view(frame).substr(at, piece));
    return run;
}

// The reference result decides one of three outcomes for each piece size. If refused: nothing
// relayed and one "Bad message" line. If no body: nothing relayed and no lines. Otherwise: one
// relayed message whose body, id and brand equal the reference byte for byte.
void expect_relayed_as_through_dom(const std::string& payload, const std::string& name) {
    const auto want = reference::relay_through_dom(payload);
    // 11 bytes cut escapes, numbers and multi-byte characters at many places.
    for (const std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(11)}) {
        SCOPED_TRACE(name + ", pieces of " + std::to_string(piece) + " bytes");
        const auto got = relay_frame(payload, piece);
        // A refused frame must log exactly one line; continue skips the body checks for this piece
        // size.
        if (want.refused) {
            EXPECT_TRUE(got.relayed.empty());
            ASSERT_EQ(got.lines.size(), 1u);
            EXPECT_TRUE(got.lines[0].starts_with("[orvyne-mcp] Bad message: ")) << got.lines[0];
            continue;
        }
        EXPECT_TRUE(got.lines.empty()) << got.lines.front();
        // A payload that is valid JSON but no tree message is dropped without a line.
        if (!want.body) {
            EXPECT_TRUE(got.relayed.empty());
            continue;
        }
        ASSERT_EQ(got.relayed.size(), 1u);
        // Compared byte for byte, so member order, escapes and number text must all agree with the
        // reference.
        EXPECT_EQ(got.relayed[0].body, *want.body);
        EXPECT_EQ(got.relayed[0].browserId, want.browserId);
        EXPECT_EQ(got.relayed[0].browserBrand, want.browserBrand);
    }
}

// Same shape as the link test's builder, returned as compact JSON text.
std::string tree_message(const std::string& id, const std::string& brand, int windows,
                         const char* type = "treeUpdate") {
    ojson tree = ojson::array();
    for (int i = 0; i < windows; ++i) tree.push_back({{"type", "window"}, {"id", "w" + std::to_string(i)}});
    return ojson{{"type", type},
                 {"browserId", id},
                 {"browserBrand", brand},
                 {"data", {{"tree", tree}, {"libraries", ojson::array()}, {"globalNotes", ojson::array()}}}}
        .dump();
}

// The messages of the link's own table, and what relaying adds to them.
TEST(RelayBody, MessagesAsTheDomMadeThem) {
    // Unlike cache mode, missing data, null data and data of other types are relayed, not refused.
    // Refusals cover trailing text, NUL bytes, bad UTF-8, raw control characters, bytes before the
    // value and exponents too large. "Nesting at the limit" opens kMaxJsonDepth - 1 arrays inside
    // the outer object, which gives kMaxJsonDepth levels in all; the next case goes one level
    // further.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"treeUpdate", tree_message("abc", "Chrome", 2)},
        {"treeResponse", tree_message("abc", "Brave", 1, "treeResponse")},
        {"36-character id", tree_message("3f2c9a1e-7b4d-4e8a-9c61-2d5f0b8e7a13", "Chrome", 0)},
        {"non-ASCII id", tree_message("äöüßéèêëàáâãåæçñ-tail", "Chrome", 0)},
        {"defaults when missing", R"({"type":"treeUpdate","data":{"tree":[{}]}})"},
        {"defaults when empty or null", R"({"type":"treeUpdate","browserId":"","browserBrand":null,"data":{}})"},
        {"false and 0 are empty too", R"({"type":"treeUpdate","browserId":0,"browserBrand":false,"data":{}})"},
        {"0.0 and -0 are empty too", R"({"type":"treeUpdate","browserId":0.0,"browserBrand":-0,"data":{}})"},
        {"ids that are no strings",
         R"({"type":"treeUpdate","browserId":1.50,"browserBrand":{"b":[1,"\"q\""],"b":2,"a":{}},"data":{}})"},
        {"data without tree", R"({"type":"treeUpdate","browserId":"x","data":{"libraries":[]}})"},
        {"no data: relayed without it", R"({"type":"treeUpdate","browserId":"x"})"},
        {"null data: relayed as null", R"({"type":"treeResponse","browserId":"x","data":null})"},
        {"data of other types", R"({"type":"treeResponse","data":"text"})"},
        {"data before the type", R"({"data":{"tree":[1]},"browserBrand":"B","type":"treeUpdate"})"},
        {"not JSON", "hello there"},
        {"empty payload", ""},
        {"white space only", " \n\t"},
        {"trailing text", R"({"type":"treeUpdate","data":{}} x)"},
        {"NUL byte after the value", std::string(R"({"type":"treeUpdate","data":{}})") + '\0' + "x"},
        {"raw NUL in a string", std::string(R"({"type":"treeUpdate","data":{"t":")") + '\0' + "\"}}"},
        {"truncated", R"({"type":"treeUpdate","data":{"tree":[)"},
        {"invalid UTF-8", "{\"type\":\"treeUpdate\",\"browserId\":\"\xff\",\"data\":{}}"},
        {"invalid UTF-8 in data", "{\"type\":\"treeUpdate\",\"data\":{\"tree\":[\"\xc3\x28\"]}}"},
        {"raw control character", "{\"type\":\"treeUpdate\",\"data\":{\"t\":\"a\x01\"}}"},
        {"half a surrogate pair becomes U+FFFD",
         R"({"type":"treeUpdate","browserId":"a\\ud83d","browserBrand":"Chr\ud83d",)"
         R"("data":{"tree":[{"title":"\ud83d\ude00 cut \ude00","memoText":"end\uD83D"}]}})"},
        {"other type", R"({"type":"ping","data":{}})"},
        {"type that is no string", R"({"type":["treeUpdate"],"data":{}})"},
        {"no type", R"({"browserId":"x","data":{}})"},
        {"not an object", R"([1,2])"},
        {"a string", R"("treeUpdate")"},
        {"white space around", " \r\n{ \"type\" : \"treeUpdate\" , \"data\" : { \"tree\" : [ 1 , { } ] } }\n"},
        {"byte order mark", "\xEF\xBB\xBF{\"type\":\"treeUpdate\",\"data\":{}}"},
        {"half a byte order mark", "\xEF\xBB{\"type\":\"treeUpdate\",\"data\":{}}"},
        {"byte order mark only", "\xEF\xBB\xBF"},
        {"number beyond a double: null", R"({"type":"treeUpdate","data":{"n":1e400}})"},
        {"number beyond a double outside data", R"({"type":"treeUpdate","other":-1e400,"data":{}})"},
        {"ids beyond a double are empty",
         R"({"type":"treeUpdate","browserId":1e400,"browserBrand":-1E+999,"data":{}})"},
        {"exponent beyond an int: refused, as on the direct path",
         R"({"type":"treeUpdate","data":{"n":[1e21,1.23e25678901234567890]}})"},
        {"nesting at the limit", R"({"type":"treeUpdate","data":)" + std::string(kMaxJsonDepth - 1, '[') +
                                     std::string(kMaxJsonDepth - 1, ']') + "}"},
        {"nesting beyond the limit",
         R"({"type":"treeUpdate","data":)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}"},
        {"nested far too deep",
         R"({"type":"treeUpdate","data":{"tree":)" + std::string(100000, '[') + std::string(100000, ']') + "}}"},
    };
    // Each case is run whole and in pieces of 1 and 11 bytes against the reference.
    for (const auto& [name, payload] : cases) expect_relayed_as_through_dom(payload, name);
}

// Every value form, inside the data and as the sender's names.
TEST(RelayBody, ValuesAsTheDomWroteThem) {
    const char* values[] = {"0",
                            "-0",
                            "1",
                            "-1",
                            "18446744073709551615",
                            "18446744073709551616",
                            "-9223372036854775808",
                            "-9223372036854775809",
                            "1.0",
                            "1.50",
                            "-0.0",
                            "1e2",
                            "1E-2",
                            "0.1",
                            "1e21",
                            "1e-7",
                            "123456789.125",
                            "2.2250738585072014e-308",
                            "1e-400",
                            "1E+2",
                            "0e0",
                            "12345678901234567890123",
                            "12345678901234567890",
                            "-123456789012345678901234567890",
                            "1E2",
                            "1e-6",
                            "1.23e22",
                            "1.5e-7",
                            "1e400",
                            "-1e400",
                            "1e-7",
                            "\"\"",
                            "\"plain\"",
                            "\"q\\\"b\\\\s\\/\"",
                            "\"\\b\\f\\n\\r\\t\"",
                            "\"\\u0001\\u001f\\u007f\"",
                            "\"\x7f\"",
                            "\"ä東😀\"",
                            "\"\\u00e4\\ud83d\\ude00\"",
                            "\"\\u0000\"",
                            "true",
                            "false",
                            "null",
                            "[]",
                            "{}",
                            "[1,[2,{\"a\":[3,{}]}]]",
                            "{\"k\\\"ey\":\"v\",\"_depth\":1,\"children\":5}",
                            "{\"\\u00e4\":1,\"ä\":2}"};
    // Each value is placed three times in data: in globalNotes, as a node member, and in children.
    // It is also used as browserId, inside a browserBrand array and as data itself, so both sender
    // fields are resolved through the empty-value rule.
    for (const char* v : values) {
        const std::string value = v;
        expect_relayed_as_through_dom(R"({"type":"treeUpdate","data":{"globalNotes":[)" + value + R"(],"tree":[{"n":)" +
                                          value + R"(,"children":[)" + value + "]}]}}",
                                      "data holding " + value);
        expect_relayed_as_through_dom(R"({"type":"treeUpdate","browserId":)" + value + R"(,"browserBrand":[)" + value +
                                          R"(],"data":)" + value + "}",
                                      "members holding " + value);
    }
}

// Numbers as the primary writes them when it stores the data itself
// (JavaScript's printing, integers exact at any length, null beyond the
// double range), and the sender's names made of them.
TEST(RelayBody, NumbersAsThePrimaryWritesThem) {
    // literal is the number as sent, written is how it must appear inside data, and id is the
    // browserId resolved from it.
    struct Case {
        const char* literal;
        const char* written;
        const char* id;  // browserId made of it
    };
    // -0, -0.0 and 1e-400 are written 0 and count as empty, so their id falls back to "unknown".
    // 1e400 is beyond a double, so it is written null and its id is "unknown". Integer literals
    // keep all their digits, such as the 21-digit one.
    const Case cases[] = {
        {"1E2", "100", "100"},
        {"1e2", "100", "100"},
        {"1.0", "1", "1"},
        {"1.50", "1.5", "1.5"},
        {"1e-6", "0.000001", "0.000001"},
        {"1e-7", "1e-7", "1e-7"},
        {"1.5e-7", "1.5e-7", "1.5e-7"},
        {"-0", "0", "unknown"},
        {"-0.0", "0", "unknown"},
        {"1e-400", "0", "unknown"},
        {"1.23e22", "1.23e+22", "1.23e+22"},
        {"1e21", "1e+21", "1e+21"},
        {"1e20", "100000000000000000000", "100000000000000000000"},
        {"123456789012345678901", "123456789012345678901", "123456789012345678901"},
        {"1e400", "null", "unknown"},
        {"-1e400", "null", "unknown"},
        {"12345678901234567890", "12345678901234567890", "12345678901234567890"},
        {"-123456789012345678901234567890", "-123456789012345678901234567890", "-123456789012345678901234567890"},
        {"0.1", "0.1", "0.1"},
        {"2.5e-5", "0.000025", "0.000025"},
    };
    // The literal goes into browserId and twice into data.n. No brand is sent, so it resolves to
    // "Unknown".
    for (const Case& c : cases) {
        const std::string literal = c.literal;
        const std::string payload =
            R"({"type":"treeUpdate","browserId":)" + literal + R"(,"data":{"n":[)" + literal + "," + literal + "]}}";
        // Whole and byte by byte, which cuts every literal at each of its characters.
        for (const std::size_t piece : {std::size_t(0), std::size_t(1)}) {
            SCOPED_TRACE(literal + ", pieces of " + std::to_string(piece) + " bytes");
            const auto got = relay_frame(payload, piece);
            EXPECT_TRUE(got.lines.empty()) << got.lines.front();
            ASSERT_EQ(got.relayed.size(), 1u);
            const std::string w = c.written;
            // The body is data first, then browserId as a JSON string, then browserBrand.
            EXPECT_EQ(got.relayed[0].body, R"({"data":{"n":[)" + w + "," + w + R"(]},"browserId":")" + c.id +
                                               R"(","browserBrand":"Unknown"})");
            EXPECT_EQ(got.relayed[0].browserId, c.id);
        }
    }
}

// Of members with the same name, the last value stands at the first one's
// place, in the message as in every object of the data.
TEST(RelayBody, NamesGivenTwice) {
    // 40 members over the 25 names k0 to k24, so k0 to k14 appear twice. k3 then appears a third
    // time, holding an object with its own repeated k3.
    std::string many = R"({"type":"treeUpdate","data":{)";
    // More members than are compared one by one.
    for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
    many += R"("k3":{"k3":[1],"k3":[2]}}})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"in a node",
         R"({"type":"treeUpdate","data":{"tree":[{"incognito":true,"id":1,"title":"a","incognito":false}]}})"},
        {"containers replaced by scalars and back",
         R"({"type":"treeUpdate","data":{"tree":[{"children":[{"a":1}],"x":1,"children":5,"x":{"y":[1,{"y":2,"y":3}]}}]}})"},
        {"three times", R"({"type":"treeUpdate","data":{"a":1,"b":2,"a":3,"c":4,"a":{"z":5}}})"},
        {"names equal once unescaped", R"({"type":"treeUpdate","data":{"\u0061":1,"a":2,"\"":3,"\u0022":4}})"},
        {"data twice", R"({"type":"treeUpdate","data":{"tree":[1]},"browserId":"i","data":{"tree":[2]}})"},
        {"data twice, the last none", R"({"type":"treeUpdate","data":{"tree":[1]},"data":null})"},
        {"type twice", R"({"type":"treeUpdate","data":{},"type":"ping"})"},
        {"type twice, the last a tree message", R"({"type":"ping","data":{},"type":"treeResponse"})"},
        {"ids twice", R"({"type":"treeUpdate","browserId":"a","browserBrand":"B","browserId":"","browserBrand":"C"})"},
        {"many members", many},
    };
    // Each case is compared with the reference at three piece sizes.
    for (const auto& [name, payload] : cases) expect_relayed_as_through_dom(payload, name);
}

// Each message in the fixture array is relayed both as compact text and indented by two spaces.
// Each case is named after its browserBrand, which must be a string for get to succeed.
TEST(RelayBody, SampleDataSets) {
    std::ifstream file(ORVYNE_FIXTURES_DIR "/sample-browsers.json");
    const auto browsers = ojson::parse(file);
    for (const auto& message : browsers) {
        expect_relayed_as_through_dom(message.dump(), "sample " + message["browserBrand"].get<std::string>());
        // Indented, as a person might write it.
        expect_relayed_as_through_dom(message.dump(2), "indented sample " + message["browserBrand"].get<std::string>());
    }
}

// The builder on its own: the body is taken once, and a refusal is final.
TEST(RelayBody, BuilderContract) {
    // Two feeds split the message just before the data value. After finish, the builder reports a
    // tree message, an id defaulted to "unknown" and the brand sent.
    RelayBodyBuilder b;
    ASSERT_TRUE(b.feed(R"({"type":"treeUpdate","browserBrand":"B","data":)"));
    ASSERT_TRUE(b.feed(R"({"tree":[]}})"));
    ASSERT_TRUE(b.finish());
    EXPECT_TRUE(b.tree_message());
    EXPECT_EQ(b.browser_id(), "unknown");
    EXPECT_EQ(b.browser_brand(), "B");
    // The body puts data first, then the resolved id and brand, as in the relayed bodies above.
    EXPECT_EQ(b.take_body(), R"({"data":{"tree":[]},"browserId":"unknown","browserBrand":"B"})");

    // Once "{]" is refused, every later feed and finish also return false.
    RelayBodyBuilder refused;
    EXPECT_FALSE(refused.feed("{]"));
    EXPECT_FALSE(refused.feed("}"));
    EXPECT_FALSE(refused.finish());
}

}  // namespace
}  // namespace orvyne::service
