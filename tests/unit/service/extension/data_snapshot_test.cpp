#include "service/extension/data_snapshot.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_depth.h"
#include "common/json_escape.h"
#include "common/json_unique_members.h"

namespace orvyne::service {
namespace {

using ojson = nlohmann::ordered_json;

// What the service's DOM writer made of a value: compact dump, escaped again.
std::string dom_prepared(const std::string& json) {
    std::string out;
    append_json_escaped(out, ojson::parse(json).dump(-1, ' ', false, ojson::error_handler_t::replace));
    return out;
}

Result<DataSnapshot> prepare(const std::string& document, std::size_t piece = 0) {
    SnapshotBuilder b(document.size());
    if (piece == 0) piece = document.size() + 1;
    for (std::size_t at = 0; at < document.size(); at += piece)
        if (auto r = b.feed(std::string_view(document).substr(at, piece)); !r) return fail(r.error());
    if (auto r = b.finish(); !r) return fail(r.error());
    return b.take();
}

// Values pass through as received, in compact form: strings with the same
// escapes as the DOM writer, numbers as the extension's runtime prints them
// (integer literals with all their digits), read whole or a byte at a time.
TEST(DataSnapshot, ValuesAreWrittenAsTheExtensionPrintsThem) {
    struct Case {
        const char* value;
        const char* written;  // null: as the DOM writer wrote it
    } cases[] = {{"0", nullptr},
                 {"-0", "0"},
                 {"1", nullptr},
                 {"-1", nullptr},
                 {"18446744073709551615", nullptr},
                 {"18446744073709551616", "18446744073709551616"},
                 {"-9223372036854775808", nullptr},
                 {"-9223372036854775809", "-9223372036854775809"},
                 {"1.0", "1"},
                 {"1.50", "1.5"},
                 {"-0.0", "0"},
                 {"1e2", "100"},
                 {"1E-2", "0.01"},
                 {"0.1", nullptr},
                 {"1e21", "1e+21"},
                 {"1e-7", "1e-7"},
                 {"1e-6", "0.000001"},
                 {"123456789.125", nullptr},
                 {"2.2250738585072014e-308", "2.2250738585072014e-308"},
                 {"1e-400", "0"},
                 {"1e400", "null"},
                 {"-1e400", "null"},
                 {"\"\"", nullptr},
                 {"\"plain\"", nullptr},
                 {"\"q\\\"b\\\\s\\/\"", nullptr},
                 {"\"\\b\\f\\n\\r\\t\"", nullptr},
                 {"\"\\u0001\\u001f\\u007f\"", nullptr},
                 {"\"ä東😀\"", nullptr},
                 {"\"\\u00e4\\ud83d\\ude00\"", nullptr},
                 {"true", nullptr},
                 {"false", nullptr},
                 {"null", nullptr},
                 {"[]", nullptr},
                 {"{}", nullptr},
                 {"[1,[2,{\"a\":[3,{}]}]]", nullptr},
                 {"{\"k\\\"ey\":\"v\",\"_depth\":1,\"children\":5}", nullptr}};
    for (const auto& c : cases) {
        const std::string doc = std::string(R"({"data":{"globalNotes":[)") + c.value + "]}}";
        std::string want;
        if (c.written)
            append_json_escaped(want, std::string("[") + c.written + "]");
        else
            want = dom_prepared(std::string("[") + c.value + "]");
        for (std::size_t piece : {std::size_t(0), std::size_t(1)}) {
            auto s = prepare(doc, piece);
            ASSERT_TRUE(s.ok()) << c.value << ": " << s.error();
            EXPECT_EQ(s->global_notes(), want) << c.value << " piece " << piece;
        }
    }
}

TEST(DataSnapshot, RefusesWhatTheDomParserRefused) {
    struct Case {
        std::string doc;
        const char* error;  // start of the failure text
    } cases[] = {
        {"", ""},
        {"{\"data\":", ""},
        {"{\"data\":{}} x", ""},
        {"{\"data\":\"\xff\"}", ""},
        {"{\"data\":[01]}", ""},
        {"{\"data\":" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}",
         "nesting deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        auto s = prepare(c.doc);
        ASSERT_FALSE(s.ok()) << c.doc.substr(0, 30);
        EXPECT_EQ(s.error().rfind(c.error, 0), 0u) << s.error();
    }
    // Nesting up to the limit is fine: the root object and 511 arrays.
    auto deep = prepare("{\"data\":" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}");
    EXPECT_TRUE(deep.ok()) << deep.error();
}

TEST(DataSnapshot, MembersOfTheMessage) {
    SnapshotBuilder b;
    ASSERT_TRUE(b.feed(R"({"browserBrand":{"x":[1,"a\"b"]},"type":"treeUpdate","browserId":0,"data":{"tree":[{},7]}})"));
    ASSERT_TRUE(b.finish());
    EXPECT_EQ(b.root(), SnapshotBuilder::Kind::object);
    EXPECT_EQ(b.data(), SnapshotBuilder::Kind::object);
    EXPECT_EQ(b.tree_size(), 2u);
    EXPECT_TRUE(b.member("type").is_string);
    EXPECT_EQ(b.member("type").text, "treeUpdate");
    EXPECT_TRUE(b.member("browserId").falsy);
    EXPECT_FALSE(b.member("browserBrand").falsy);
    EXPECT_EQ(b.member("browserBrand").text, R"({"x":[1,"a\"b"]})");
    EXPECT_FALSE(b.member("other").present);
}

// A later member of the same name wins, at the place of the first, for what
// is judged and what is written alike; also when the document comes in pieces.
TEST(DataSnapshot, LaterMembersOfTheSameNameWin) {
    struct Case {
        std::string data;
        std::string tree, notes;
        std::size_t windows;
    } cases[] = {
        {R"({"tree":[{"id":"a"}],"globalNotes":[1],"tree":[{"id":"b"}],"globalNotes":{}})",
         R"([{"id":"b","children":[]}])", "{}", 1},
        {R"({"tree":[{"id":"w","incognito":true,"title":"t","incognito":false}]})",
         R"([{"id":"w","incognito":false,"title":"t","children":[]}])", "[]", 1},
        {R"({"tree":[{"id":"w","incognito":false,"incognito":1},{"id":"x"}]})", R"([{"id":"x","children":[]}])", "[]",
         1},
        {R"({"tree":[{"id":"w","children":[{"id":"old"}],"x":1,"children":[{"id":"new","id":"newer"}]}]})",
         R"([{"id":"w","children":[{"id":"newer","children":[]}],"x":1}])", "[]", 1},
        {R"({"tree":[{"_depth":1,"id":"w","_depth":2,"children":7,"children":[]}]})", R"([{"id":"w","children":[]}])",
         "[]", 1},
        {R"({"globalNotes":[{"a":1,"b":{"c":1,"c":[2]},"a":3}]})", "[]", R"([{"a":3,"b":{"c":[2]}}])", 0},
        {R"({"globalNotes":[1],"globalNotes":null})", "[]", "[]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        for (std::size_t piece : {std::size_t(0), std::size_t(5)}) {
            auto s = prepare(R"({"type":"treeUpdate","data":)" + c.data + "}", piece);
            ASSERT_TRUE(s.ok()) << s.error();
            EXPECT_EQ(s->tree_view(true), dom_prepared(c.tree));
            EXPECT_EQ(s->global_notes(), dom_prepared(c.notes));
            EXPECT_EQ(s->window_count(), c.windows);
        }
    }
    // What the tools judge: a tab by its last type, chromeId and tags.
    auto s = prepare(R"({"data":{"tree":[{"id":"g","type":"group","type":"tab","tags":["x"],"tags":["found"]},)"
                     R"({"id":"t","type":"tab","type":"group","tags":["found"]},)"
                     R"({"id":"ghost","type":"tab","chromeId":1,"chromeId":null,"tags":["found"]}]}})",
                     3);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->tree_view(false), dom_prepared(R"([{"id":"g","type":"tab","tags":["found"],"children":[]},)"
                                                R"({"id":"t","type":"group","tags":["found"],"children":[]}])"));
}

// The message's own members too, and a document read again keeps its
// failures: text after the repeated name that is no JSON is refused.
TEST(DataSnapshot, RepeatedNamesInTheMessage) {
    SnapshotBuilder b;
    ASSERT_TRUE(b.feed(R"({"type":"other","browserId":"a","data":null,"type":"treeUpdate","browserId":"b",)"));
    ASSERT_TRUE(b.feed(R"("data":{"tree":[{},{}]}})"));
    ASSERT_TRUE(b.finish());
    EXPECT_EQ(b.member("type").text, "treeUpdate");
    EXPECT_EQ(b.member("browserId").text, "b");
    EXPECT_EQ(b.data(), SnapshotBuilder::Kind::object);
    EXPECT_EQ(b.tree_size(), 2u);

    // A name repeated among many members is found as well.
    std::string many = R"({"data":{"globalNotes":[{)";
    for (int i = 0; i < 100; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    auto big = prepare(many + R"("k7":"last"}]}})", 9);
    ASSERT_TRUE(big.ok()) << big.error();
    EXPECT_NE(big->global_notes().find(R"(\"k7\":\"last\",\"k8\":8)"), std::string_view::npos);

    auto bad = prepare(R"({"data":{"a":1,"a":2,"b":[01]}})");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("at byte 27"), std::string::npos) << bad.error();
}

// A repeated name is read again within its own top-level element only: what
// the elements before and after it wrote (ghosts, search records, lowered
// text, libraries) stays as it was, and every view is the one of the same
// document with one member per name, in pieces or whole.
TEST(DataSnapshot, RepeatedNamesUndoOnlyTheirElement) {
    const std::string before = R"({"id":"w0","children":[{"id":"t0","type":"tab","title":"Alpha","chromeId":null},)"
                               R"({"id":"t1","type":"tab","title":"beta","tags":["x"]}]})";
    const std::string after = R"({"id":"w9","children":[{"id":"t9","type":"tab","title":"Omega","url":"a"}]})";
    const std::string windows[] = {
        // A ghost, a search record and lowered text inside, then the repeat.
        R"({"id":"w","children":[{"id":"g","type":"tab","chromeId":null,"title":"Gamma"},)"
        R"({"id":"k","type":"tab","title":"kappa","title":"Kappa2","chromeId":null,"chromeId":3}]})",
        // A window that turns into a tab after its children were read.
        R"({"id":"w","type":"window","children":[{"id":"c","type":"tab","title":"a","_depth":1}],"type":"tab"})",
        // An incognito child, told so by its second member of the name.
        R"({"id":"w","children":[{"id":"i","type":"tab","incognito":false,"title":"a","incognito":true}]})",
        // A searched member of another type, made good again, and the reverse.
        R"({"id":"w","children":[{"id":"b","type":"tab","title":1,"title":"a"},)"
        R"({"id":"c","type":"tab","tags":["a"],"tags":[1]}]})",
        // Escapes and numbers as the extension wrote them, inside the element read again.
        R"({"id":"e\"\u00e9\n\/","n":1.50e0,"n":-0.0,"big":18446744073709551616,"children":[],"z":[true,null]})",
        // The element's children named twice: the first list leaves nothing.
        R"({"id":"w","children":[{"id":"old","type":"tab","title":"aaa"}],"children":[{"id":"new","type":"tab"}]})",
    };
    const std::string libraries = R"([{"id":"l","title":"T","title":"T2","children":[{"type":"tab","type":"group"}]},)"
                                  R"({"id":"m","notes":[1],"notes":null,"description":"d"}])";
    const std::string brand = R"({"x":1,"y":{"z":2,"z":[3]},"x":"last"})";
    auto views = [](const DataSnapshot& s) {
        std::vector<std::string> out = {std::string(s.tree_view(true)), std::string(s.tree_view(false)),
                                        std::string(s.library_summaries()), std::string(s.global_notes()),
                                        std::to_string(s.window_count()) + " " + std::to_string(s.top_level_count())};
        for (const char* id : {"l", "m"}) out.emplace_back(s.library(id).value_or("none"));
        for (const char* query : {"", "a", "gamma", "kappa2", "omega", "x"})
            for (const bool ghosts : {false, true}) {
                std::string found;
                auto count = s.search(query, ghosts, [&](std::string_view tab, std::string_view end) {
                    found.append(tab).append(end).push_back('|');
                });
                out.push_back(count ? found : "failed: " + count.error());
            }
        return out;
    };
    for (const auto& window : windows) {
        SCOPED_TRACE(window);
        const std::string doc = R"({"browserBrand":)" + brand + R"(,"data":{"tree":[)" + before + "," + window + "," +
                                after + R"(],"libraries":)" + libraries + R"(,"globalNotes":[{"a":1,"a":2}]}})";
        auto unique = with_unique_members(doc);
        ASSERT_TRUE(unique.ok()) << unique.error();
        auto expected = prepare(*unique);
        ASSERT_TRUE(expected.ok()) << expected.error();
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
            auto s = prepare(doc, piece);
            ASSERT_TRUE(s.ok()) << s.error();
            EXPECT_EQ(views(*s), views(*expected)) << "in pieces of " << piece;
        }
        SnapshotBuilder b;
        ASSERT_TRUE(b.feed(doc));
        ASSERT_TRUE(b.finish());
        EXPECT_EQ(b.member("browserBrand").text, R"({"x":"last","y":{"z":[3]}})");
        EXPECT_EQ(b.tree_size(), 3u);
    }
}

// Global notes go as received whatever their type, unless missing or empty.
TEST(DataSnapshot, GlobalNotesOfAnyType) {
    struct Case {
        const char* notes;
        const char* written;
    } cases[] = {{"[1,2]", "[1,2]"},
                 {R"({"a":[]})", R"({"a":[]})"},
                 {R"("text")", R"("text")"},
                 {"1.5e0", "1.5"},
                 {"true", "true"},
                 {"[]", "[]"},
                 {"{}", "{}"},
                 {R"("")", "[]"},
                 {"0", "[]"},
                 {"-0.0", "[]"},
                 {"false", "[]"},
                 {"null", "[]"},
                 {"1e400", "[]"}};
    for (const auto& c : cases) {
        auto s = prepare(std::string(R"({"data":{"globalNotes":)") + c.notes + "}}", 2);
        ASSERT_TRUE(s.ok()) << s.error();
        EXPECT_EQ(s->global_notes(), dom_prepared(c.written)) << c.notes;
    }
    auto none = prepare(R"({"data":{}})");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->global_notes(), "[]");
}

// The view without ghost tabs leaves out each ghost with its subtree and one
// comma, wherever it stands in its list and however many follow each other;
// every node still gets its "children" list. Asked twice, it gives the same
// bytes.
TEST(DataSnapshot, TreeViewWithoutGhosts) {
    const std::string g1 = R"({"type":"tab","id":"g1","chromeId":null)";
    const std::string g2 = R"({"type":"tab","id":"g2","chromeId":null,"_depth":2,"children":[{"type":"tab","id":"in","chromeId":null}]})";
    const std::string t = R"({"type":"tab","id":"t","chromeId":1})";
    struct Case { std::string tree, live; } cases[] = {
        {"[" + g1 + "}]", "[]"},
        {"[" + g1 + "}," + t + "]", R"([{"type":"tab","id":"t","chromeId":1,"children":[]}])"},
        {"[" + t + "," + g1 + "}]", R"([{"type":"tab","id":"t","chromeId":1,"children":[]}])"},
        {"[" + g1 + "}," + g2 + "," + t + "," + g1 + "}," + g2 + "," + t + "]",
         R"([{"type":"tab","id":"t","chromeId":1,"children":[]},{"type":"tab","id":"t","chromeId":1,"children":[]}])"},
        {R"([{"type":"window","id":"w","children":[)" + g2 + "," + g1 + "}]}," + g1 + "}]",
         R"([{"type":"window","id":"w","children":[]}])"},
        // A ghost inside a ghost goes with it; one inside an incognito window goes with the window.
        {"[" + g1 + R"(,"children":[)" + g2 + "," + t + "]}," + t + "]",
         R"([{"type":"tab","id":"t","chromeId":1,"children":[]}])"},
        {R"([{"type":"window","incognito":true,"children":[)" + g1 + "}," + t + "]}," + g1 + "}," + t + "]",
         R"([{"type":"tab","id":"t","chromeId":1,"children":[]}])"},
        // Not ghosts: a chromeId that is missing, or a node that is no tab.
        {R"([{"type":"tab","id":"a"},{"type":"group","chromeId":null,"children":7}])",
         R"([{"type":"tab","id":"a","children":[]},{"type":"group","chromeId":null,"children":[]}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        for (std::size_t piece : {std::size_t(0), std::size_t(7)}) {
            auto s = prepare(R"({"data":{"tree":)" + c.tree + "}}", piece);
            ASSERT_TRUE(s.ok()) << s.error();
            const auto live = s->tree_view(false);
            EXPECT_EQ(live, dom_prepared(c.live));
            EXPECT_EQ(s->tree_view(false).data(), live.data());
        }
    }
}

// The ids of the tabs a search finds, in the order it gives them.
std::string found(const DataSnapshot& s, std::string_view query, bool ghosts = true) {
    std::string ids;
    auto count = s.search(query, ghosts, [&](std::string_view tab, std::string_view) {
        const auto at = tab.find(R"(\"id\":\")") + 9;
        if (!ids.empty()) ids.push_back(' ');
        ids.append(tab.substr(at, tab.find('\\', at) - at));
    });
    return count ? ids : "failed: " + count.error();
}

// A tab is found when one searched member holds the query: never across two
// members or two tabs, once however often it holds it, in tree order
// (parents before the tabs inside them) whatever the order of reading.
TEST(DataSnapshot, SearchFindsTabsWhoseMembersHoldTheQuery) {
    auto s = prepare(R"({"data":{"tree":[{"type":"window","id":"w","children":[)"
                     R"({"type":"tab","id":"p","title":"Parent ab","url":"cd://x","children":[)"
                     R"({"type":"tab","id":"c1","title":"xy","memoText":"zz zz","tags":["ta","gb"]},)"
                     R"({"type":"tab","id":"c2","chromeId":null,"title":"ghost zz","url":"u"}]},)"
                     R"({"type":"tab","id":"n","title":"ab","url":"ABcd","tags":["cd"]},)"
                     R"({"type":"tab","id":"i","incognito":true,"title":"zz secret"}]}]}})");
    ASSERT_TRUE(s.ok()) << s.error();
    struct Case { const char* query; bool ghosts; const char* want;
    } cases[] = {
        {"ab", true, "p n"},   {"abcd", true, "n"},    // not title "...ab" + url "cd..." of p
        {"bc", true, "n"},     {"zz", true, "c1 c2"},  // the incognito tab is never searched
        {"zz", false, "c1"},                           // ghosts left out
        {"gb", true, "c1"},    {"tag", true, ""},      // not across two tags
        {"xyzz", true, ""},                            // not across title and memo
        {"abab", true, ""},                            // not across two tabs
        {"cd", true, "p n"},   {"secret", true, ""},  {"", true, "p c1 c2 n"},
        {"", false, "p c1 n"}, {"a", true, "p c1 n"},  // one byte
        {"z", false, "c1"},
    };
    for (const auto& c : cases) EXPECT_EQ(found(*s, c.query, c.ghosts), c.want) << '"' << c.query << '"';

    // Every pair of bytes of the query in one tab, but not the query in one
    // member; a parent's member read after its children's.
    auto t = prepare(R"({"data":{"tree":[{"type":"tab","id":"s","title":"xy yz","memoText":"zz"},)"
                     R"({"type":"tab","id":"q","title":"top","children":[{"type":"tab","id":"k","title":"kid mm"}],)"
                     R"("memoText":"mm"}]}})");
    ASSERT_TRUE(t.ok()) << t.error();
    struct Case2 {
        const char* query;
        const char* want;
    } more[] = {
        {"yzz", ""}, {"y yz", "s"}, {"zz", "s"}, {"mm", "q k"}, {"m", "q k"}, {"kid", "k"}, {"op", "q"},
    };
    for (const auto& c : more) EXPECT_EQ(found(*t, c.query), c.want) << '"' << c.query << '"';

    // Members short and long, the query at every place in them, beside near
    // misses (its first and last bytes in place but not the rest; its start
    // at a member's end and its rest in the next member): a tab is found
    // exactly when one member holds the query whole.
    std::string tree, want;
    int tabs = 0;
    auto tab = [&](const std::string& title, const std::string& url, bool hit) {
        const std::string id = "t" + std::to_string(tabs++);
        tree += (tree.empty() ? "" : ",") + std::string(R"({"type":"tab","id":")") + id + R"(","title":")" + title +
                R"(","url":")" + url + "\"}";
        if (hit) want += (want.empty() ? "" : " ") + id;
    };
    auto filler = [](std::size_t n) {
        std::string f;
        while (f.size() < n) f += "rvw re w";
        return f.substr(0, n);
    };
    for (const std::size_t length : {6, 7, 15, 16, 20, 21, 22, 30, 37, 40, 70}) {
        for (std::size_t at = 0; at + 6 <= length; ++at) {
            std::string title = filler(length);
            tab(title.replace(at, 6, "review"), "w", true);
            title = filler(length);
            tab(title.replace(at, 6, "rexiew"), "eview", false);
            tab(filler(length - 4) + "revi", "ew" + filler(length), false);
        }
    }
    auto u = prepare(R"({"data":{"tree":[)" + tree + "]}}");
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(found(*u, "review"), want);
}

// A searched member of another type fails the search when it is reached
// before the tab is found by an earlier member.
TEST(DataSnapshot, SearchFailsAtAMemberOfAnotherType) {
    auto s = prepare(R"({"data":{"tree":[{"type":"tab","id":"a","title":"hit"},)"
                     R"({"type":"tab","id":"b","title":"hit","url":5},)"
                     R"({"type":"tab","id":"c","title":7,"url":"hit"}]}})");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(found(*s, "hit"), "failed: Cached data has an unexpected shape: title of tab \"c\" is not a string");
    EXPECT_EQ(found(*s, "h"), "failed: Cached data has an unexpected shape: title of tab \"c\" is not a string");
    EXPECT_EQ(found(*s, "zzz"),
              "failed: Cached data has an unexpected shape: url of tab \"b\" is not a string");
}

// The search's results as the elements of an answer's list: the same text
// as the results joined by commas, in views of the snapshot's own bytes (or
// of a comma or a closing brace), never in copies, neighbours in one piece. Tabs that are neighbours
// in their list, first in it, nested in another result, without a children
// member of their own (their view adds one), or whose stripped text differs
// from their view (an incognito child, internal keys) all come out whole.
TEST(DataSnapshot, SearchListIsTheResultsJoinedInViewsOfTheSnapshot) {
    auto s =
        prepare(R"({"data":{"tree":[{"type":"window","id":"w","children":[)"
                R"({"type":"tab","id":"a1","title":"hit","children":[]},)"
                R"({"type":"tab","id":"a2","title":"hit","children":[]},)"
                R"({"type":"tab","id":"a3","title":"miss","children":[]},)"
                R"({"type":"tab","id":"a4","title":"hit"},)"
                R"({"type":"tab","id":"a5","title":"hit","_depth":2,"children":[)"
                R"({"type":"tab","id":"a6","title":"hit","incognito":true},)"
                R"({"type":"tab","id":"a7","title":"hit","isEditing":false,"children":[]}]},)"
                R"({"type":"tab","id":"a8","title":"hit","chromeId":null,"children":[]}]},)"
                R"({"type":"tab","id":"b1","title":"hit"},{"type":"tab","id":"b2","title":"hit","children":[]}]}})");
    ASSERT_TRUE(s.ok()) << s.error();
    const std::string_view view = s->tree_view(true);
    for (const char* query : {"hit", "miss", "zzz", ""}) {
        for (const bool ghosts : {true, false}) {
            std::string joined;
            auto count = s->search(query, ghosts, [&](std::string_view tab, std::string_view end) {
                if (!joined.empty()) joined.push_back(',');
                joined.append(tab).append(end);
            });
            ASSERT_TRUE(count.ok()) << count.error();
            std::string listed;
            std::size_t pieces = 0, in_view = 0;
            auto listed_count = s->search_list(query, ghosts, [&](std::string_view piece) {
                ++pieces;
                if (piece.data() >= view.data() && piece.data() + piece.size() <= view.data() + view.size()) ++in_view;
                listed.append(piece);
            });
            ASSERT_TRUE(listed_count.ok());
            EXPECT_EQ(*listed_count, *count) << query;
            EXPECT_EQ(listed, joined) << '"' << query << "\" ghosts " << ghosts;
            if (std::string_view(query) == "hit" && ghosts) {
                // a1,a2 one piece; a4 cut: its text and "}"; a5 (stripped);
                // a7 inside a5; a8 with its comma; b1 cut: text, "}"; b2
                // with its comma.
                EXPECT_EQ(pieces, 11u);
                EXPECT_EQ(in_view, 6u);
            }
        }
    }
}

}  // namespace
}  // namespace orvyne::service
