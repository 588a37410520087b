// The answers assembled from prepared bytes against the answers of the old
// DOM walk (reference/), byte for byte, over the sample data and a generated
// data set of several thousand tabs, for every tool and argument combination.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/mcp/jsonrpc.h"
#include "service/tools/reference/reference_tools.h"
#include "service/tools/reference/tab_tree.h"
#include "service/tools/tools.h"

namespace orvyne::service::tools {
namespace {

// A browser's data set as the JSON text it arrives in.
struct Browser {
    // id and brand are the values a tool's "browser" argument is matched against in calls(); data
    // is the raw JSON text of the data set.
    std::string id, brand;
    std::string data;
};

// The data set prepared from the message text, read in pieces of `piece` bytes.
DataSnapshot prepare_text(const std::string& data, std::size_t piece) {
    // The data set is wrapped as a treeUpdate message, since the builder consumes the whole
    // message text.
    const std::string message = "{\"type\":\"treeUpdate\",\"data\":" + data + "}";
    SnapshotBuilder builder(message.size());
    // substr clamps the last piece to whatever bytes remain, so the message is fed exactly once
    // whatever the piece size.
    for (std::size_t at = 0; at < message.size(); at += piece)
        EXPECT_TRUE(builder.feed(std::string_view(message).substr(at, piece)));
    EXPECT_TRUE(builder.finish());
    return builder.take();
}

// A small deterministic generator, so a failure can be replayed.
class Random {
public:
    explicit Random(std::uint32_t seed) : s_(seed) {}
    // A linear congruential step modulo 2^32 through unsigned wraparound. The comma operator first
    // stores the new state and then yields its top 24 bits, dropping the low bits, which repeat
    // with short periods in such a generator.
    std::uint32_t next() { return s_ = s_ * 1664525u + 1013904223u, s_ >> 8; }
    // True for roughly one call in n.
    bool one_in(std::uint32_t n) { return next() % n == 0; }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[next() % v.size()]; }

private:
    std::uint32_t s_;
};

// The words exercise case mapping (German umlauts, Greek sigma, dotted capital I, the ﬁ ligature,
// a titlecase digraph, ß) and multibyte text. They also cover characters JSON must escape (quote,
// backslash, tab, newline, control bytes, DEL), markup-like text and the empty string.
const std::vector<std::string> kWords = {
    "Ärger im Büro", "ΣΊΣΥΦΟΣ", "İstanbul", "東京の天気", "emoji 😀 cut", "quote \" and back\\slash",
    "tab\there", "line\nbreak", "ctl\x01\x1f end", "del \x7f", "</script>", "Budget 2026", "a/b?c=d&e",
    "MiXeD CaSe", "", "straße", "ﬁle", "ǅemal"};

// Bookkeeping members mixed into every node, so both answer paths meet them. _depth is random and
// unrelated to the node's real depth, and the ancestor list holds only the given parent.
ojson internal_keys(Random& r, const std::string& parent) {
    ojson keys = ojson::object();
    keys["_depth"] = r.next() % 4;
    keys["_parentId"] = parent;
    keys["_isLastChild"] = r.one_in(2);
    keys["_ancestorIds"] = ojson::array({parent});
    keys["isEditing"] = false;
    keys["rowColorIsCustom"] = r.one_in(3);
    return keys;
}

// Zero to two notes whose ids come from only a hundred values, so duplicates can occur.
ojson notes(Random& r) {
    ojson list = ojson::array();
    for (std::uint32_t i = r.next() % 3; i > 0; --i)
        list.push_back({{"id", "n" + std::to_string(r.next() % 100)}, {"title", r.pick(kWords)},
                        {"content", "<p>" + r.pick(kWords) + "</p>"}, {"_depth", 1}, {"isEditing", true}});
    return list;
}

// counter numbers tabs in creation order across the whole data set and feeds titles, urls and
// openedDate. Child tabs are only made below depth 3, so tabs nest at most four levels deep.
ojson tab(Random& r, int& counter, int depth) {
    const int n = counter++;
    ojson t = ojson::object();
    // Members in varying order: children may come before the type.
    const bool children_first = r.one_in(6);
    ojson children = ojson::array();
    if (depth < 3 && r.one_in(12))
        for (std::uint32_t i = 1 + r.next() % 2; i > 0; --i) children.push_back(tab(r, counter, depth + 1));
    // A non-object child, either a number or a string.
    if (r.one_in(25)) children.push_back(r.one_in(2) ? ojson(7) : ojson("loose"));
    if (children_first) t["children"] = children;
    // One tab in twenty gets a numeric id instead of a string.
    t["id"] = r.one_in(20) ? ojson(n) : ojson("t" + std::to_string(n));
    t["type"] = "tab";
    t["title"] = r.pick(kWords) + " " + std::to_string(n);
    t["url"] = "https://example.com/" + std::to_string(n % 97) + "/" + r.pick(kWords);
    t["favIconUrl"] = "https://example.com/favicon.ico";
    // chromeId is null in one tab in seven; of the rest, nine in ten get a number and the others
    // have no chromeId.
    if (r.one_in(7)) t["chromeId"] = nullptr;
    else if (!r.one_in(10)) t["chromeId"] = 1000 + n;
    t["openedDate"] = 1714564800000 + n;
    if (r.one_in(3)) t["memoText"] = r.one_in(5) ? ojson(nullptr) : ojson(r.pick(kWords));
    // One in forty gets tags of the wrong type; otherwise three in four get a list containing
    // "bench", which is one of the search queries.
    if (r.one_in(40)) t["tags"] = "not a list";
    else if (!r.one_in(4)) t["tags"] = ojson::array({r.pick(kWords), "bench"});
    t["notes"] = notes(r);
    t["collapsed"] = r.one_in(5);
    // Values whose text form is easy to get wrong: fractions, 1e21, negative zero, 0.1, an
    // unsigned integer beyond a double's precision and a negative integer.
    if (r.one_in(30)) t["score"] = r.pick(std::vector<ojson>{1.5, 1e21, -0.0, 0.1, 123456789012345678u, -42});
    t.update(internal_keys(r, "g"));
    if (!children_first) {
        // One tab in fifty gets children that are not a list; otherwise an empty list is still
        // written in seven cases out of eight, so some tabs have no children member.
        if (r.one_in(50)) t["children"] = r.one_in(2) ? ojson(5) : ojson({{"_depth", 1}});
        else if (!children.empty() || !r.one_in(8)) t["children"] = children;
    }
    return t;
}

// Windows hold up to five groups of up to twenty tabs until counter reaches tabs. Nested children
// and the loose tab per window can overshoot, so at least tabs tabs are made, and the libraries
// then add five more tabs each, plus their children.
ojson generated_data(int tabs, std::uint32_t seed) {
    Random r(seed);
    ojson tree = ojson::array();
    int counter = 0;
    // One incognito value of each JSON type, both truthy and falsy.
    const std::vector<ojson> incognito = {true, false, 1, 0, "yes", "", nullptr, ojson::array()};
    for (int w = 0; counter < tabs; ++w) {
        ojson win = {{"id", "w" + std::to_string(w)}, {"type", "window"}, {"title", r.pick(kWords)}};
        if (r.one_in(4)) win["incognito"] = r.pick(incognito);
        win.update(internal_keys(r, "root"));
        ojson groups = ojson::array();
        for (int g = 0; g < 5 && counter < tabs; ++g) {
            ojson group = {{"id", "g" + std::to_string(w) + "-" + std::to_string(g)}, {"type", "group"},
                           {"title", r.pick(kWords)}, {"color", "blue"}};
            if (r.one_in(30)) group["incognito"] = true;
            ojson list = ojson::array();
            for (int t = 0; t < 20 && counter < tabs; ++t) list.push_back(tab(r, counter, 0));
            group["children"] = std::move(list);
            groups.push_back(std::move(group));
        }
        if (r.one_in(10)) groups.push_back(tab(r, counter, 0));
        win["children"] = std::move(groups);
        tree.push_back(std::move(win));
        // A top-level entry that is not an object.
        if (r.one_in(15)) tree.push_back("odd top-level value");
    }
    ojson libraries = ojson::array();
    for (int l = 0; l < 6; ++l) {
        ojson lib = ojson::object();
        // Library 3 has no id, library 4 has the number 4, and l % 5 gives library 5 the id lib-0,
        // the same as library 0.
        if (l != 3) lib["id"] = l == 4 ? ojson(4) : ojson("lib-" + std::to_string(l % 5));
        // Library 2 has no title; libraries 1 and 3 get a description, library 5 a null one, and
        // library 1 gets null notes.
        if (l != 2) lib["title"] = r.pick(kWords);
        if (l % 2) lib["description"] = l == 5 ? ojson(nullptr) : ojson(r.pick(kWords));
        lib["notes"] = l == 1 ? ojson(nullptr) : notes(r);
        lib["_depth"] = 0;
        ojson folder = {{"id", "f" + std::to_string(l)}, {"type", "folder"}, {"isEditing", false}};
        ojson inside = ojson::array();
        for (int t = 0; t < 4; ++t) inside.push_back(tab(r, counter, 0));
        folder["children"] = std::move(inside);
        // Each library holds a folder of four tabs and one tab outside it.
        lib["children"] = ojson::array({folder, tab(r, counter, 0)});
        libraries.push_back(std::move(lib));
    }
    libraries.push_back("not a library");
    ojson global = ojson::array({{{"id", "g1"}, {"title", "Plan ✓"}, {"content", "<p>\"x\"\\n</p>"}}});
    return {{"tree", std::move(tree)}, {"libraries", std::move(libraries)}, {"globalNotes", std::move(global)}};
}

// Each fixture entry gives the browser's id, its brand and its data, serialized back to text so it
// can be prepared from bytes like a real message.
std::vector<Browser> sample_browsers() {
    std::ifstream file(ORVYNE_FIXTURES_DIR "/sample-browsers.json");
    std::vector<Browser> out;
    for (const auto& m : ojson::parse(file)) out.push_back({m["browserId"], m["browserBrand"], m["data"].dump()});
    return out;
}

// The same data sets in two forms: the prepared BrowserCache serves the server under test, and the
// reference entries serve the old DOM walk.
struct Caches {
    BrowserCache prepared;
    std::vector<reference::Entry> reference;

    explicit Caches(const std::vector<Browser>& browsers) {
        // Both forms get the same updatedAt for each browser, starting at a fixed value and rising
        // by one per browser, so any time in an answer matches.
        std::int64_t t = 1767300000000;
        for (const auto& b : browsers) {
            BrowserCacheEntry e;
            // The piece size varies with the data size so that splits fall inside tokens: a
            // 10000-byte text gives 1 + 10000 % 4093 = 1815-byte pieces.
            e.data = prepare_text(b.data, 1 + b.data.size() % 4093);
            e.updatedAt = t;
            e.browserId = b.id;
            e.browserBrand = b.brand;
            prepared.store(std::move(e));
            reference.push_back(reference::entry_from(parse_data(b.data), t++, b.id, b.brand));
        }
    }
};

// Every tool with every argument combination that reaches its handler.
std::vector<std::pair<std::string, ojson>> calls(const std::vector<Browser>& browsers,
                                                 const std::vector<std::string>& queries,
                                                 const std::vector<std::string>& library_ids) {
    // No browser argument, an empty one and one that matches nothing, then for each browser its
    // id, its brand and its brand in capitals; two browsers give 3 + 2 * 3 = 9 selections.
    std::vector<ojson> selections = {ojson::object(), {{"browser", ""}}, {{"browser", "nowhere"}}};
    for (const auto& b : browsers) {
        selections.push_back({{"browser", b.id}});
        selections.push_back({{"browser", b.brand}});
        std::string upper;
        // Only ASCII letters are raised, by subtracting 32, so a brand such as "Brave Σ" keeps its
        // Σ.
        for (char c : b.brand) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
        selections.push_back({{"browser", upper}});
    }
    std::vector<std::pair<std::string, ojson>> out;
    out.emplace_back("list_browsers", ojson::object());
    // Every query under two selections that find a browser; one under the rest.
    const std::vector<std::string> one_query = {queries.at(1)};
    for (std::size_t i = 0; i < selections.size(); ++i) {
        const ojson& sel = selections[i];
        // Index 3 is the first browser's id and the last index is the last browser's capitalized
        // brand. With one browser there are six selections, so the full list is searched under i =
        // 3 and i = 5.
        const auto& searched = i == 3 || i == selections.size() - 1 ? queries : one_query;
        out.emplace_back("list_libraries", sel);
        out.emplace_back("get_global_notes", sel);
        for (const auto& id : library_ids) {
            ojson a = sel;
            a["library_id"] = id;
            out.emplace_back("get_library", a);
        }
        for (const ojson& ghosts : {ojson(), ojson(true), ojson(false)}) {
            ojson a = sel;
            // A null entry stands for leaving include_ghost_tabs out, so absent, true and false
            // are all covered.
            if (!ghosts.is_null()) a["include_ghost_tabs"] = ghosts;
            out.emplace_back("get_tree", a);
            for (const auto& q : searched) {
                ojson s = a;
                s["query"] = q;
                out.emplace_back("search_tabs", s);
            }
        }
    }
    return out;
}

void expect_same_answers(const std::vector<Browser>& browsers, const std::vector<std::string>& queries,
                         const std::vector<std::string>& library_ids, const char* label) {
    Caches caches(browsers);
    auto server = createMcpServer(caches.prepared);
    // Request ids count up from 1, and the same id goes into the expected answer.
    int id = 0;
    std::size_t compared = 0;
    for (const auto& [tool, arguments] : calls(browsers, queries, library_ids)) {
        ojson request = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                         {"params", {{"name", tool}, {"arguments", arguments}}}};
        auto [is_error, text] = reference::call(caches.reference, tool, arguments);
        ojson result = {{"content", ojson::array({{{"type", "text"}, {"text", text}}})}};
        // isError is only written for errors; since answers are compared byte for byte, a false
        // member would not match.
        if (is_error) result["isError"] = true;
        const std::string want = mcp::jsonrpc::dump(mcp::jsonrpc::make_result(id, result));

        // handle_text answers in pieces, and flatten joins them into the bytes a client would
        // receive.
        auto pieces = server->handle_text(request);
        ASSERT_TRUE(pieces.has_value());
        const std::string got = pieces->flatten();
        if (got != want) {
            // The first differing byte is found, and a 200-byte window starting 80 bytes before it
            // is printed: a difference at byte 500 shows bytes 420 to 619 of both answers.
            std::size_t at = 0;
            while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
            FAIL() << label << ": " << tool << " " << arguments.dump() << " differs at byte " << at << "\n got: "
                   << got.substr(at > 80 ? at - 80 : 0, 200) << "\nwant: " << want.substr(at > 80 ? at - 80 : 0, 200);
        }
        // The DOM answer of the same server says the same.
        auto answer = server->handle(request);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(mcp::jsonrpc::dump(*answer), want) << label << ": " << tool << " " << arguments.dump();
        ++compared;
    }
    // Guards against a call list that comes out nearly empty and lets the test pass while
    // comparing almost nothing.
    EXPECT_GT(compared, 100u);
}

// Queries that differ only in case or in Unicode form from words in the data (ÄRGER and ärger,
// STRASSE and straße, file and the ﬁ ligature, a dotted i with a combining mark), characters that
// need JSON escaping, an emoji and a query that matches nothing.
const std::vector<std::string> kQueries = {"", "a", "PAGE", "ärger", "ÄRGER", "東京", "σίσυφος", "i̇stanbul", "😀",
                                           "\"", "\\", "\n", "bench", "https://example.com/1", "zzz-none", "1",
                                           "straße", "STRASSE", "file"};

TEST(PreparedAnswers, SampleDataAnswersAsTheDomWalkDid) {
    auto browsers = sample_browsers();
    // "nope" names no library, so get_library's miss is compared too.
    std::vector<std::string> ids = {"nope"};
    for (const auto& b : browsers) {
        // Kept in a variable: a range-for over a member of a temporary reads freed memory.
        ojson data = ojson::parse(b.data);
        for (const auto& l : data["libraries"])
            if (l.contains("id") && l["id"].is_string()) ids.push_back(l["id"]);
    }
    expect_same_answers({browsers[0]}, kQueries, ids, "one sample browser");
    expect_same_answers(browsers, kQueries, ids, "two sample browsers");
}

TEST(PreparedAnswers, GeneratedTreeOfThousandsOfTabsAnswersAsTheDomWalkDid) {
    // Fixed seeds make the data sets reproducible; the second brand has a non-ASCII letter that
    // the capitalized selection leaves as it is.
    std::vector<Browser> browsers = {{"gen-1", "Chrome", generated_data(4000, 7).dump()},
                                     {"gen-2", "Brave Σ", generated_data(600, 11).dump()}};
    // Odd shapes: searched members that are not strings fail the search once reached.
    ojson odd = generated_data(50, 3);
    // A numeric title, an array memoText, an object id and a tags list with a number in it.
    odd["tree"].push_back({{"type", "tab"}, {"id", "odd-1"}, {"title", 5}, {"url", "https://odd"}});
    odd["tree"].push_back({{"type", "tab"}, {"title", "fine"}, {"memoText", ojson::array()}});
    odd["tree"].push_back({{"type", "tab"}, {"id", ojson::object({{"k", 1}})}, {"tags", ojson::array({"ok", 3})}});
    browsers.push_back({"odd", "Odd", odd.dump()});
    // lib-0 names two libraries, lib-1 and lib-2 name one each, lib-4 matches nothing, and "4"
    // probes the fifth library's numeric id; the empty string matches nothing.
    const std::vector<std::string> ids = {"lib-0", "lib-1", "lib-2", "lib-4", "4", "nope", ""};
    expect_same_answers({browsers[0]}, kQueries, ids, "one generated browser");
    expect_same_answers(browsers, kQueries, ids, "three generated browsers");
}

// Input the extension's runtime reads in its own way: members named twice
// (the last value counts, at the first one's place, for what is judged and
// what is shown alike), numbers in every spelling and beyond a double's
// digits or range, and global notes of every type.
TEST(PreparedAnswers, EdgeInputsAnswerAsTheExtensionReadsThem) {
    // Duplicated members at every level: the data keys themselves, window flags, tab type, title,
    // children, tags and memo, library id, description and notes, and notes inside notes.
    const std::string repeated = R"({"tree":[{"id":"gone","type":"tab","title":"dupe gone"}],"tree":[
      {"id":"w1","type":"window","incognito":true,"incognito":false,"children":[
        {"id":"t1","type":"tab","title":"Dupe shown","chromeId":1,"chromeId":null,"tags":["x"],"tags":["dupe tag"],"_depth":1,"_depth":2},
        {"id":"t2","type":"group","type":"tab","title":"was group","title":"now a tab dupe",
         "children":[{"id":"old","type":"tab","title":"dupe old child"}],
         "children":[{"id":"new","type":"tab","title":"dupe new child","chromeId":null,"chromeId":3}]},
        {"id":"t3","type":"tab","type":"group","title":"dupe not a tab","children":5,"children":[]},
        {"id":"t4","type":"tab","title":"dupe memo","memoText":5,"memoText":"fine now","tags":"x","tags":["ok"],
         "notes":[{"id":"n","title":"a","title":"b","id":"n2"}]},
        {"id":"t6","type":"tab","title":"dupe kids","children":[],"children":7}
      ]},
      {"id":"w2","type":"window","incognito":false,"incognito":1,"children":[{"id":"hidden","type":"tab","title":"dupe hidden"}]},
      {"id":"w3","type":"window","children":[],"children":[{"id":"t5","type":"tab","title":"dupe t5","url":5,"url":"https://ok"}]}
    ],"libraries":[
      {"id":"lib-a","id":"lib-b","title":"L","description":5,"description":"desc","notes":null,"notes":[{"x":1,"x":2}],
       "children":[{"type":"folder","children":[{"type":"tab"},{"type":"tab"}],"children":[{"type":"tab","_depth":1,"_depth":1}]}]},
      {"id":"lib-c","description":"d","description":null,"notes":[1],"notes":null,"title":"C"}
    ],"globalNotes":[{"id":"g","id":"g2"}],"globalNotes":[{"id":"g3","id":"g4","title":"T"}]})";
    // Ids, titles and flags given as numbers, values that overflow or underflow a double, integers
    // past a double's precision or 64 bits, negative zero, and exponents in both letter cases.
    const std::string numbers = R"({"tree":[{"id":"w","type":"window","children":[
        {"id":1E2,"type":"tab","title":"num a","chromeId":1e400,"openedDate":1.7145648e12,
         "score":[1E2,1e-6,-0.0,1.23e22,1e400,-1e400,1e-400,12345678901234567890123,-12345678901234567890,
                  9007199254740993,0.1,1.5e-7,1e21,1e20,100.0,-0,5e-324,1.7976931348623157e308,123456789.125,0.000001,
                  1.0000000000000001,2e-7,-1.5E+3]},
        {"id":-0.0,"type":"tab","title":"num b","incognito":0e5},
        {"id":"c","type":"tab","title":"num c","incognito":1e-400},
        {"id":"d","type":"tab","title":"num d","incognito":1e400,"chromeId":-0.0},
        {"id":2.50,"type":"tab","title":3.0e0}
      ]}],
      "libraries":[{"id":"n","title":1e2,"description":1e400,"notes":-0.0,"children":[]}],
      "globalNotes":[1E2,-0.0,{"n":1e400}]})";
    std::vector<Browser> browsers = {{"dup", "Dupes", repeated}, {"num", "Numbers", numbers}};
    // Global notes given as each JSON type, plus an object with a repeated member.
    const char* notes[] = {R"({"a":1,"b":[],"a":2})",
                           R"("text")",
                           R"("")",
                           "0",
                           "-0.0",
                           "1.5e0",
                           "true",
                           "false",
                           "null",
                           "1e400",
                           "[]",
                           "{}"};
    for (const char* n : notes)
        browsers.push_back({std::string("notes ") + n, "Notes", std::string(R"({"globalNotes":)") + n + "}"});
    // A data set that has no globalNotes member at all.
    browsers.push_back({"no notes", "Notes", "{}"});
    const std::vector<std::string> queries = {"", "dupe", "num", "x", "ok", "DUPE T"};
    // With repeated ids the last one counts, so lib-a and lib-b test which name the first library
    // answers to.
    const std::vector<std::string> ids = {"lib-a", "lib-b", "lib-c", "n", "100"};
    // Each shape is checked alone first, then all browsers together, so browser selection runs
    // over every data set.
    expect_same_answers({browsers[0]}, queries, ids, "members named twice");
    expect_same_answers({browsers[1]}, queries, ids, "numbers");
    expect_same_answers(browsers, queries, ids, "global notes of every type");
}

}  // namespace
}  // namespace orvyne::service::tools
