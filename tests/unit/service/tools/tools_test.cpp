/*
 * Drives the tool server end to end through JSON-RPC messages and checks exact answer texts
 * against the sample fixture of browser data sets. Session wraps one server over a BrowserCache,
 * numbering requests from 1 and reducing a tools/call result to an Answer holding its error flag
 * and its single text item. The helpers walk answer trees through children arrays to collect ids
 * and to check that no internal key leaks. The tests cover the announcement, browser selection,
 * each tool's output shape and filtering, how answers are charged for data, error results, and the
 * TabTree helpers called directly.
 */
#include "service/tools/tools.h"

#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "service/tools/reference/tab_tree.h"

namespace orvyne::service::tools {
namespace {

// Ids of the first two fixture data sets, used to select by id and to check browserId in answers.
constexpr const char* kChromeId = "3f2c9a1e-7b4d-4e8a-9c61-2d5f0b8e7a13";
constexpr const char* kBraveId = "9d41f0c7-77d2-4e94-b0c1-5a6e8f2d3c40";
// The exact error text that every selecting tool gives on an empty cache.
constexpr const char* kNoData = "No data yet — open the Orvyne extension first.";

// Each element of the fixture's top-level array is one message with data, browserId and
// browserBrand.
std::vector<ojson> fixture_messages() {
    std::ifstream file(ORVYNE_FIXTURES_DIR "/sample-browsers.json");
    auto all = ojson::parse(file);
    return {all.begin(), all.end()};
}

// updatedAt comes from the caller, not from the message.
BrowserCacheEntry entry_from(const ojson& message, std::int64_t updatedAt) {
    BrowserCacheEntry e;
    e.data = DataSnapshot::from_json(message["data"]);
    e.updatedAt = updatedAt;
    e.browserId = message["browserId"];
    e.browserBrand = message["browserBrand"];
    return e;
}

// A cache holding the first `browsers` data sets of the sample, in its order.
BrowserCache sample_cache(std::size_t browsers) {
    BrowserCache cache;
    auto messages = fixture_messages();
    for (std::size_t i = 0; i < browsers; ++i) cache.store(entry_from(messages.at(i), 1767300000000 + i));
    return cache;
}

// isError is false when the result leaves it out; json parses the text of the only content item.
struct Answer {
    bool isError = false;
    std::string text;
    ojson json() const { return ojson::parse(text); }
};

class Session {
public:
    explicit Session(const BrowserCache& cache) : server_(createMcpServer(cache)) {}

    // Each request takes the next id; a message that yields no answer fails the test, and null is
    // returned.
    ojson request(const std::string& method, ojson params = ojson::object()) {
        ojson m = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}};
        auto answer = server_->handle(m);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(ojson());
    }

    // Checks that the result carries exactly one text content item before taking its text.
    Answer call(const std::string& tool, ojson arguments = ojson::object()) {
        ojson response = request("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
        const ojson& result = response["result"];
        EXPECT_EQ(result["content"].size(), 1u);
        EXPECT_EQ(result["content"][0]["type"], "text");
        return {result.value("isError", false), result["content"][0]["text"].get<std::string>()};
    }

private:
    std::unique_ptr<mcp::McpServer> server_;
    int id_ = 0;
};

// Member names in order, used to pin the member order of answers.
std::vector<std::string> keys(const ojson& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Every node reached through "children" below `nodes`, depth first.
void each_node(const ojson& nodes, const std::function<void(const ojson&)>& visit) {
    for (const auto& n : nodes) {
        visit(n);
        // Only array children are descended into.
        if (n.contains("children") && n["children"].is_array()) each_node(n["children"], visit);
    }
}

std::vector<std::string> ids(const ojson& nodes) {
    std::vector<std::string> out;
    // Expects every visited node to have a string id; ids come in pre-order.
    each_node(nodes, [&](const ojson& n) { out.push_back(n["id"]); });
    return out;
}

// Only nodes reached through children are checked; notes nested in a node are not visited.
void expect_no_internal_keys(const ojson& nodes) {
    each_node(nodes, [](const ojson& n) {
        for (const char* k : {"_depth", "_parentId", "_isLastChild", "_ancestorIds", "isEditing", "rowColorIsCustom"})
            EXPECT_FALSE(n.contains(k)) << k << " in " << n["id"];
    });
}

// The instructions must split into exactly 26 lines at line feeds, with blanks at the listed
// indices, headings at 2 and 22 and the documentation line last.
TEST(Tools, AnnouncesIdentityInstructionsAndToolsInOrder) {
    BrowserCache cache;
    Session s(cache);
    ojson init = s.request("initialize", {{"protocolVersion", "2025-06-18"},
                                          {"capabilities", ojson::object()},
                                          {"clientInfo", {{"name", "t"}, {"version", "1"}}}})["result"];
    EXPECT_EQ(init["protocolVersion"], "2025-06-18");
    // Compared as compact dumps, so member order matters as well as content.
    EXPECT_EQ(init["serverInfo"].dump(), R"({"name":"orvyne","version":"1.2.0"})");
    EXPECT_EQ(init["capabilities"].dump(), R"({"tools":{"listChanged":true}})");

    std::string instructions = init["instructions"];
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        auto lf = instructions.find('\n', at);
        lines.push_back(instructions.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[0], "Orvyne is a browser tab manager Chrome extension. This MCP server gives you read access to the user's live tab data.");
    for (int blank : {1, 9, 12, 18, 21, 24}) EXPECT_EQ(lines[blank], "") << blank;
    EXPECT_EQ(lines[2], "DATA MODEL");
    EXPECT_EQ(lines[22], "CONNECTION RECOVERY");
    EXPECT_EQ(lines[25], std::string("For complete documentation, see: ") + ORVYNE_DOCS_URL);
    EXPECT_TRUE(lines[25].ends_with("/docs/ai-connect"));

    ojson tools = s.request("tools/list")["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t["name"]);
    // The tools come in this fixed order, which the index-based checks on tools below rely on.
    EXPECT_EQ(names, (std::vector<std::string>{"get_tree", "search_tabs", "list_libraries", "get_library",
                                               "get_global_notes", "list_browsers"}));
    for (const auto& t : tools) {
        EXPECT_FALSE(t.contains("title"));
        EXPECT_FALSE(t.contains("annotations"));
        EXPECT_FALSE(t.contains("outputSchema"));
    }
    // search_tabs lists its properties in this order, with only query required.
    EXPECT_EQ(keys(tools[1]["inputSchema"]["properties"]),
              (std::vector<std::string>{"query", "include_ghost_tabs", "browser"}));
    EXPECT_EQ(tools[1]["inputSchema"]["required"].dump(), R"(["query"])");
    EXPECT_EQ(tools[3]["inputSchema"]["required"].dump(), R"(["library_id"])");
    EXPECT_FALSE(tools[0]["inputSchema"].contains("required"));
    // list_browsers takes no properties at all.
    EXPECT_EQ(tools[5]["inputSchema"].dump(), R"({"type":"object","properties":{}})");
    EXPECT_EQ(tools[0]["inputSchema"]["properties"]["browser"]["description"],
              "Which Orvyne install to query (browser brand like \"Brave\" or \"Chrome\", or browserId from "
              "list_browsers). Required when multiple browsers are connected; omit when only one is connected.");
    // Compared as compact text, so the property schema's member order is fixed too.
    EXPECT_EQ(tools[0]["inputSchema"]["properties"]["include_ghost_tabs"].dump(),
              R"({"type":"boolean","description":"Include closed/ghost tabs (chromeId=null). Default true."})");
    EXPECT_EQ(tools[4]["description"],
              "Returns global notes — rich text documents not attached to any specific tab or library. "
              "Cloud-synced, identical across browsers.");
}

TEST(Tools, SelectsTheBrowser) {
    // An empty browser argument counts as none: it selects with one browser and is ambiguous with
    // two. Brands match in any case, but a prefix of a brand does not.
    const BrowserCache one = sample_cache(1), two = sample_cache(2);
    const std::string ambiguous =
        "Multiple Orvyne installs detected: Chrome, Brave. Please specify which one with the 'browser' parameter "
        "(e.g., browser='Chrome'). Use list_browsers to see all connected browsers.";
    // cache points at the one- or two-browser cache; brand is nullptr when selection must fail
    // with `error`.
    struct Case {
        const BrowserCache* cache;
        ojson arguments;
        const char* brand;     // selected, or nullptr
        std::string error;     // when nothing is selected
    } cases[] = {
        {&one, ojson::object(), "Chrome", ""},
        {&one, {{"browser", ""}}, "Chrome", ""},
        {&one, {{"browser", "chrome"}}, "Chrome", ""},
        {&one, {{"browser", "CHROME"}}, "Chrome", ""},
        {&one, {{"browser", kChromeId}}, "Chrome", ""},
        {&one, {{"browser", "Firefox"}}, nullptr, "Browser 'Firefox' not found. Connected browsers: Chrome."},
        {&two, ojson::object(), nullptr, ambiguous},
        {&two, {{"browser", ""}}, nullptr, ambiguous},
        {&two, {{"browser", "bRAVE"}}, "Brave", ""},
        {&two, {{"browser", kBraveId}}, "Brave", ""},
        {&two, {{"browser", "Chrom"}}, nullptr, "Browser 'Chrom' not found. Connected browsers: Chrome, Brave."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump() + " of " + std::to_string(c.cache->size()));
        Session s(*c.cache);
        // get_global_notes is used because its answer carries the selected brand and needs no
        // other argument.
        auto answer = s.call("get_global_notes", c.arguments);
        if (c.brand) {
            ASSERT_FALSE(answer.isError) << answer.text;
            EXPECT_EQ(answer.json()["browser"], c.brand);
        } else {
            EXPECT_TRUE(answer.isError);
            EXPECT_EQ(answer.text, c.error);
        }
    }
}

// When two entries share a brand, the brand picks the first stored entry, and the second is
// reachable only by its id.
TEST(Tools, SameBrandTwiceIsPickedFirstByBrandAndSecondById) {
    BrowserCache cache;
    auto messages = fixture_messages();
    auto a = entry_from(messages[0], 1), b = entry_from(messages[1], 2);
    // Renaming the second entry's brand makes both entries share one brand.
    b.browserBrand = "Chrome";
    cache.store(a);
    cache.store(b);
    Session s(cache);
    EXPECT_EQ(s.call("get_tree", {{"browser", "chrome"}}).json()["browserId"], kChromeId);
    EXPECT_EQ(s.call("get_tree", {{"browser", kBraveId}}).json()["browserId"], kBraveId);
}

// Every selecting tool fails with kNoData on an empty cache, with or without a browser argument,
// while list_browsers succeeds with an empty list.
TEST(Tools, EmptyCache) {
    BrowserCache cache;
    Session s(cache);
    for (const char* tool : {"get_tree", "list_libraries", "get_global_notes"}) {
        for (const ojson& args : {ojson::object(), ojson{{"browser", "Chrome"}}}) {
            auto answer = s.call(tool, args);
            EXPECT_TRUE(answer.isError) << tool;
            EXPECT_EQ(answer.text, kNoData) << tool;
        }
    }
    // search_tabs and get_library need their required argument to pass validation before selection
    // can fail.
    EXPECT_EQ(s.call("search_tabs", {{"query", "x"}}).text, kNoData);
    EXPECT_EQ(s.call("get_library", {{"library_id", "lib-japan"}}).text, kNoData);
    auto browsers = s.call("list_browsers");
    EXPECT_FALSE(browsers.isError);
    EXPECT_EQ(browsers.text, R"({"browsers":[],"count":0})");
}

// Checks order and content of the first browser's tree view with and without ghost tabs, and that
// stripping and the added children arrays apply at every depth.
TEST(Tools, GetTreeHidesIncognitoAndOptionallyGhostsAndStrips) {
    BrowserCache cache = sample_cache(2);
    Session s(cache);

    auto all = s.call("get_tree", {{"browser", "Chrome"}}).json();
    EXPECT_EQ(keys(all), (std::vector<std::string>{"browser", "browserId", "tree", "updatedAt"}));
    EXPECT_EQ(all["browser"], "Chrome");
    EXPECT_EQ(all["browserId"], kChromeId);
    EXPECT_EQ(all["updatedAt"], 1767300000000);
    EXPECT_EQ(ids(all["tree"]), (std::vector<std::string>{"win-1", "grp-1", "tab-1", "tab-1a", "tab-2", "tab-3",
                                                          "tab-3a", "tab-4", "tab-5", "win-3", "grp-2", "tab-7",
                                                          "tab-8"}));
    expect_no_internal_keys(all["tree"]);
    each_node(all["tree"], [](const ojson& n) { EXPECT_TRUE(n["children"].is_array()) << n["id"]; });
    // Members keep the extension's order; a node without children gets them last.
    EXPECT_EQ(keys(all["tree"][0]), (std::vector<std::string>{"id", "type", "title", "chromeId", "collapsed", "children"}));
    const ojson& tab2 = all["tree"][0]["children"][0]["children"][1];
    EXPECT_EQ(tab2["id"], "tab-2");
    EXPECT_EQ(keys(tab2), (std::vector<std::string>{"id", "type", "title", "url", "favIconUrl", "chromeId",
                                                    "openedDate", "memoText", "tags", "collapsed", "children"}));
    // A tab's notes appear in the view as cached.
    EXPECT_EQ(all["tree"][0]["children"][0]["children"][0]["notes"][0]["title"], "Zusammenfassung");

    auto live = s.call("get_tree", {{"browser", "Chrome"}, {"include_ghost_tabs", false}}).json();
    // The ghost tab-3 takes its live child with it; grp-2 stays, emptied; tab-8 has no chromeId at all.
    EXPECT_EQ(ids(live["tree"]), (std::vector<std::string>{"win-1", "grp-1", "tab-1", "tab-1a", "tab-2", "tab-4",
                                                           "tab-5", "win-3", "grp-2", "tab-8"}));
    // grp-2 under win-3 keeps an empty children array once its ghost tab is dropped.
    EXPECT_EQ(live["tree"][1]["children"][0]["children"].dump(), "[]");

    // Passing include_ghost_tabs true behaves like the default.
    auto brave = s.call("get_tree", {{"browser", "Brave"}, {"include_ghost_tabs", true}}).json();
    EXPECT_EQ(ids(brave["tree"]), (std::vector<std::string>{"bwin-1", "btab-1", "bgrp-1", "btab-2", "btab-3"}));
}

// Each case lists result ids in pre-order, and count must equal their number. The cases cover
// non-ASCII case folding, each searched field, nested matches, ghost and incognito filtering, and
// the empty query.
TEST(Tools, SearchTabs) {
    BrowserCache cache = sample_cache(2);
    Session s(cache);
    struct Case {
        const char* browser;
        const char* query;
        bool ghosts;
        std::vector<std::string> found;
    } cases[] = {
        {"Chrome", "ÄRGER", true, {"tab-1"}},                                   // title, Unicode case
        {"Chrome", "МОСКОВСКИЙ", true, {"tab-3"}},                              // Cyrillic, ghost tab
        {"Chrome", "МОСКОВСКИЙ", false, {}},
        {"Brave", "αθηνα", true, {"btab-2"}},                                   // Greek title in capitals
        {"Brave", "ΕΛΛΆΔΑ", true, {"btab-2"}},                                  // tag only
        {"Chrome", "deutsch", true, {"tab-1"}},                                 // tag only
        {"Chrome", "reading", true, {"tab-7"}},                                 // a tag; the window "Reading" is never a result
        {"Chrome", "CHAPTER 3", true, {"tab-7"}},                               // memo
        {"Chrome", "tenki.jp/forecast", true, {"tab-4"}},                       // url
        {"Chrome", "konflikt", true, {"tab-1", "tab-1a"}},                      // a match nested in a match
        {"Chrome", "станция", true, {"tab-3a"}},                                // under a ghost tab
        {"Chrome", "станция", false, {}},
        {"Chrome", "surprise", true, {}},                                       // incognito window
        {"Chrome", "東京", true, {"tab-4"}},                                    // libraries are not searched
        {"Chrome", "", true, {"tab-1", "tab-1a", "tab-2", "tab-3", "tab-3a", "tab-4", "tab-5", "tab-7", "tab-8"}},
        {"Chrome", "", false, {"tab-1", "tab-1a", "tab-2", "tab-4", "tab-5", "tab-8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.browser) + " " + c.query + (c.ghosts ? "" : " without ghosts"));
        auto answer = s.call("search_tabs", {{"query", c.query}, {"include_ghost_tabs", c.ghosts}, {"browser", c.browser}});
        ASSERT_FALSE(answer.isError) << answer.text;
        auto j = answer.json();
        // A search answer keeps browser, results and count in that order.
        EXPECT_EQ(keys(j), (std::vector<std::string>{"browser", "results", "count"}));
        EXPECT_EQ(j["browser"], c.browser);
        std::vector<std::string> found;
        for (const auto& r : j["results"]) found.push_back(r["id"]);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(j["count"], c.found.size());
        expect_no_internal_keys(j["results"]);
    }

    // The parent's result holds the nested tab again, stripped but not filtered.
    auto nested = s.call("search_tabs", {{"query", "konflikt"}, {"browser", "Chrome"}}).json();
    EXPECT_EQ(nested["results"][0]["children"][0]["id"], "tab-1a");
    // A ghost tab found with ghosts included keeps its null chromeId and its child in its own
    // copy.
    auto ghost = s.call("search_tabs", {{"query", "метрополитен"}, {"browser", "Chrome"}}).json();
    EXPECT_EQ(ghost["results"][0]["children"][0]["id"], "tab-3a");
    EXPECT_TRUE(ghost["results"][0]["chromeId"].is_null());
}

// An answer that views a data set keeps the whole data set alive until it is
// sent, so it counts for all of it (what the answer budget charges): a reader
// that stalls on a one-tab search pins as much as one stalled on the tree.
TEST(Tools, AnAnswerCountsForTheWholeDataSetItViews) {
    BrowserCache cache = sample_cache(1);
    auto server = createMcpServer(cache);
    // The byte size of the only cached data set, with which every answer below must be charged
    // exactly once.
    const std::size_t whole = cache.entries().front()->data.byte_size();
    struct Case {
        const char* tool;
        ojson arguments;
    };
    const Case cases[] = {
        {"get_tree", ojson::object()},         {"search_tabs", {{"query", "deutsch"}}},  // one tab
        {"search_tabs", {{"query", ""}}},                                                // every tab, in several runs
        {"list_libraries", ojson::object()},   {"get_library", {{"library_id", "lib-japan"}}},
        {"get_global_notes", ojson::object()},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        ojson m = {{"jsonrpc", "2.0"},
                   {"id", ++id},
                   {"method", "tools/call"},
                   {"params", {{"name", c.tool}, {"arguments", c.arguments}}}};
        auto answer = server->handle_text(m);
        ASSERT_TRUE(answer);
        // The flattened answer text must parse as a successful result before its owners are
        // counted.
        ASSERT_EQ(ojson::parse(answer->flatten())["result"].value("isError", false), false);
        std::size_t owners = 0, counted = 0;
        // Each owner is reported with its bytes; exactly one owner carrying the whole data set is
        // expected, whichever tool runs.
        answer->for_each_owner([&](const void*, std::size_t bytes) {
            ++owners;
            counted += bytes;
        });
        EXPECT_EQ(owners, 1u);
        EXPECT_EQ(counted, whole);
    }
}

// Lists the second browser's libraries through a lower-case brand, then fetches one library of the
// first browser whole.
TEST(Tools, Libraries) {
    BrowserCache cache = sample_cache(2);
    Session s(cache);
    auto list = s.call("list_libraries", {{"browser", "brave"}});
    ASSERT_FALSE(list.isError);
    auto j = list.json();
    EXPECT_EQ(keys(j), (std::vector<std::string>{"browser", "libraries"}));
    EXPECT_EQ(j["browser"], "Brave");
    ASSERT_EQ(j["libraries"].size(), 2u);
    EXPECT_EQ(keys(j["libraries"][0]), (std::vector<std::string>{"id", "title", "description", "tabCount", "notes"}));
    EXPECT_EQ(j["libraries"][0]["tabCount"], 3);  // three tabs in two folders
    EXPECT_EQ(j["libraries"][0]["notes"][0]["title"], "Packing");
    // A library without description or notes gets "" and [], in the fixed summary member order.
    EXPECT_EQ(j["libraries"][1].dump(),
              R"({"id":"lib-reading","title":"Lesestoff","description":"","tabCount":2,"notes":[]})");

    auto lib = s.call("get_library", {{"library_id", "lib-japan"}, {"browser", "Chrome"}});
    ASSERT_FALSE(lib.isError) << lib.text;
    auto l = lib.json();
    EXPECT_EQ(keys(l), (std::vector<std::string>{"browser", "library"}));
    // get_library returns the library stripped, with its own member order and no summary fields.
    EXPECT_EQ(keys(l["library"]), (std::vector<std::string>{"id", "title", "description", "notes", "children"}));
    // Not filtered: the ghost tabs stay, as does the kept "incognito" member.
    EXPECT_EQ(ids(l["library"]["children"]),
              (std::vector<std::string>{"fld-tokyo", "lib-tab-1", "lib-tab-2", "fld-kyoto", "lib-tab-3"}));
    EXPECT_EQ(l["library"]["children"][1]["children"][0]["incognito"], false);
    expect_no_internal_keys(l["library"]["children"]);
    EXPECT_FALSE(l["library"]["children"][0]["children"][1].contains("children"));  // none were added

    // Library ids match case-sensitively, and the error names the brand as stored, not as given.
    for (const auto& [browser, id, text] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Chrome", "LIB-JAPAN", "Library not found: LIB-JAPAN (in Chrome)"},
             {"brave", "nope", "Library not found: nope (in Brave)"}}) {
        auto missing = s.call("get_library", {{"library_id", id}, {"browser", browser}});
        EXPECT_TRUE(missing.isError);
        EXPECT_EQ(missing.text, text);
    }
}

// A null title stays null and a missing id or title is left out; null description and notes become
// "" and []. A tab child counts even without an id.
TEST(Tools, LibrarySummaryLeavesOutAbsentMembers) {
    BrowserCache cache;
    BrowserCacheEntry e;
    e.browserBrand = "Chrome";
    e.data = DataSnapshot::from_json(
        {{"libraries", ojson::parse(R"([{"title":null,"description":null,"notes":null},{"id":"x","children":[{"type":"tab"}]}])")}});
    cache.store(e);
    Session s(cache);
    EXPECT_EQ(s.call("list_libraries").text,
              R"({"browser":"Chrome","libraries":[{"title":null,"description":"","tabCount":0,"notes":[]},)"
              R"({"id":"x","description":"","tabCount":1,"notes":[]}]})");
}

// globalNotes must equal the fixture's, compared as parsed JSON.
TEST(Tools, GlobalNotesAsCached) {
    BrowserCache cache = sample_cache(1);
    Session s(cache);
    auto j = s.call("get_global_notes").json();
    EXPECT_EQ(keys(j), (std::vector<std::string>{"browser", "globalNotes"}));
    EXPECT_EQ(j["globalNotes"], fixture_messages()[0]["data"]["globalNotes"]);
}

// list_browsers ignores its arguments; the text is checked byte for byte, and windowCount leaves
// out incognito windows.
TEST(Tools, ListBrowsers) {
    BrowserCache cache = sample_cache(2);
    Session s(cache);
    auto answer = s.call("list_browsers", {{"browser", "ignored"}});
    ASSERT_FALSE(answer.isError);
    EXPECT_EQ(answer.text,
              std::string(R"({"browsers":[)") + R"({"browserBrand":"Chrome","browserId":")" + kChromeId +
                  R"(","updatedAt":1767300000000,"windowCount":2,"libraryCount":2},)" +
                  R"({"browserBrand":"Brave","browserId":")" + kBraveId +
                  R"(","updatedAt":1767300000001,"windowCount":1,"libraryCount":2}],"count":2})");
}

// Answers are compact JSON with non-ASCII text written unescaped: no newline and no space after a
// colon.
TEST(Tools, AnswersAreCompactWithTextAsIs) {
    BrowserCache cache = sample_cache(1);
    Session s(cache);
    auto text = s.call("search_tabs", {{"query", "東京の天気"}}).text;
    EXPECT_NE(text.find("\"title\":\"東京の天気 - 日本気象協会\""), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("\": "), std::string::npos);
}

// Schema failures and unknown tools come back as error results with the invalid-params text, not
// as request errors.
TEST(Tools, BadArgumentsAreErrorResults) {
    BrowserCache cache = sample_cache(1);
    Session s(cache);
    auto missing = s.call("search_tabs");
    EXPECT_TRUE(missing.isError);
    EXPECT_EQ(missing.text, "MCP error -32602: Input validation error: Invalid arguments for tool search_tabs: Required at query");
    auto wrong = s.call("get_tree", {{"include_ghost_tabs", "no"}});
    EXPECT_TRUE(wrong.isError);
    EXPECT_EQ(wrong.text, "MCP error -32602: Input validation error: Invalid arguments for tool get_tree: Expected boolean, received string at include_ghost_tabs");
    EXPECT_EQ(s.call("close_tab").text, "MCP error -32602: Tool close_tab not found");
}

// A non-string tag makes search_tabs fail with a shape message, while the session keeps answering.
TEST(Tools, DataOfUnexpectedShapeFailsTheCallNotTheSession) {
    BrowserCache cache;
    BrowserCacheEntry e;
    e.browserId = "x";
    e.browserBrand = "Chrome";
    e.data = DataSnapshot::from_json(
        {{"tree", ojson::parse(R"([{"id":"w","type":"window","children":[{"id":"t","type":"tab","title":"a","tags":[5]}]}])")}});
    cache.store(e);
    Session s(cache);
    auto answer = s.call("search_tabs", {{"query", "zzz"}});
    EXPECT_TRUE(answer.isError);
    EXPECT_EQ(answer.text, R"(Cached data has an unexpected shape: a tag of tab "t" is not a string)");
    // A match before the odd tag is decided without looking at it.
    EXPECT_EQ(s.call("search_tabs", {{"query", "a"}}).json()["count"], 1);
    // get_tree never reads tags, so it succeeds on the same data.
    EXPECT_FALSE(s.call("get_tree").isError);
}

// Internal keys are removed from the node and from object elements of children arrays at any
// depth. Notes and other objects keep theirs, non-object children stay, and a non-array children
// is copied untouched.
TEST(TabTree, StripsOnlyThroughChildren) {
    ojson node = ojson::parse(R"({"id":"t","_depth":1,"notes":[{"isEditing":true,"_depth":2}],
        "meta":{"rowColorIsCustom":true},"children":[{"id":"c","_parentId":"t","children":[{"_ancestorIds":[],"id":"g"}]}, 7]})");
    EXPECT_EQ(strip(node).dump(),
              R"({"id":"t","notes":[{"isEditing":true,"_depth":2}],"meta":{"rowColorIsCustom":true},)"
              R"("children":[{"id":"c","children":[{"id":"g"}]},7]})");
    EXPECT_EQ(strip(ojson("text")), "text");
    EXPECT_EQ(strip(ojson::parse(R"({"children":{"_depth":1}})")).dump(), R"({"children":{"_depth":1}})");
}

// As in JavaScript, the string "0" and empty containers are true. Of the tree only the nodes whose
// incognito is falsy stay: "", 0 and null.
TEST(TabTree, TruthinessAndIncognitoValues) {
    for (const char* v : {"null", "false", "0", "0.0", "\"\""}) EXPECT_FALSE(truthy(ojson::parse(v))) << v;
    for (const char* v : {"true", "1", "-1", "0.5", "\"0\"", "\"false\"", "[]", "{}"}) EXPECT_TRUE(truthy(ojson::parse(v))) << v;
    EXPECT_FALSE(truthy(ojson()));

    ojson tree = ojson::parse(R"([{"id":"a","incognito":""},{"id":"b","incognito":"yes"},{"id":"c","incognito":[]},
        {"id":"d","incognito":0},{"id":"e","incognito":null}])");
    EXPECT_EQ(ids(tree_view(tree, true)), (std::vector<std::string>{"a", "d", "e"}));
}

// Four tabs: the ghost tab under the window, its two descendants at different depths, and the
// top-level tab; the string and the folder add nothing.
TEST(TabTree, CountsTabsAtAnyDepth) {
    ojson nodes = ojson::parse(R"([{"type":"window","children":[{"type":"tab","chromeId":null,
        "children":[{"type":"tab"},{"type":"group","children":[{"type":"tab"}]}]}]},{"type":"tab"},"odd",{"type":"folder"}])");
    EXPECT_EQ(tab_count(nodes), 4u);
    // Null and an empty array both count zero.
    EXPECT_EQ(tab_count(ojson()), 0u);
    EXPECT_EQ(tab_count(ojson::array()), 0u);
}

}  // namespace
}  // namespace orvyne::service::tools
