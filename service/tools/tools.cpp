/*
 * Defines six tools over the browser data in a BrowserCache, and a factory that makes a protocol
 * server for each session. Every data tool first picks one cached install from the "browser"
 * argument. It then wraps text the entry has already escaped between a short start and end built
 * here, so large data is shared rather than copied. mcp_server_factory builds the identity and the
 * registry once and hands them to every server it makes. The handlers keep a reference to the
 * cache, so the cache must outlive every server the factory returns.
 */
#include "service/tools/tools.h"

#include <stdexcept>
#include <string>

#include "common/json_text.h"
#include "common/product.h"
#include "service/mcp/protocol_server.h"
#include "common/lower_case.h"

namespace orvyne::service::tools {

namespace {

using mcp::ojson;
using Entry = std::shared_ptr<const BrowserCacheEntry>;

const char* const kInstructions =
#include "service/tools/instructions.inc"
    ;

// Shared by the "browser" property of every tool that picks an install, so all of them describe
// that argument the same way.
const char* const kBrowserDescription =
    "Which Orvyne install to query (browser brand like \"Brave\" or \"Chrome\", or browserId from "
    "list_browsers). Required when multiple browsers are connected; omit when only one is connected.";

ojson property(const char* type, const char* description) {
    ojson p = ojson::object();
    p["type"] = type;
    p["description"] = description;
    return p;
}

// Missing members and non-object inputs give a reference to one static null value, so callers can
// test is_string() or is_boolean() without checking first.
const ojson& member(const ojson& object, const char* name) {
    static const ojson absent;
    if (!object.is_object()) return absent;
    auto it = object.find(name);
    return it == object.end() ? absent : *it;
}

// Brands come in cache order, joined as "Brave, Chrome".
std::string joined_brands(const BrowserCache& cache) {
    std::string brands;
    for (const auto& e : cache.entries()) {
        if (!brands.empty()) brands += ", ";
        brands += e->browserBrand;
    }
    return brands;
}

// Picks the install a call is about: by id, else by brand in any case, else
// the only one there is.
Result<Entry> select_browser(const BrowserCache& cache, const ojson& arguments) {
    // An empty cache fails before any argument is read, even when a browser is named.
    if (cache.empty()) return fail("No data yet — open the Orvyne extension first.");
    const ojson& given = member(arguments, "browser");
    // A "browser" that is missing, not a string or empty counts as not given.
    std::string browser = given.is_string() ? given.get<std::string>() : std::string();
    if (!browser.empty()) {
        if (auto entry = cache.find(browser)) return entry;
        // Both sides go through lower_case, so "brave" matches "Brave". If two installs share a
        // brand, the first in cache order wins.
        std::string wanted = lower_case(browser);
        for (const auto& e : cache.entries())
            if (lower_case(e->browserBrand) == wanted) return e;
        return fail("Browser '" + browser + "' not found. Connected browsers: " + joined_brands(cache) + ".");
    }
    // A single install is answered without any "browser" argument. With several, the error
    // suggests the first brand as an example.
    if (cache.size() == 1) return cache.entries().front();
    return fail("Multiple Orvyne installs detected: " + joined_brands(cache) +
                ". Please specify which one with the 'browser' parameter (e.g., browser='" +
                cache.entries().front()->browserBrand + "'). Use list_browsers to see all connected browsers.");
}

bool include_ghosts(const ojson& arguments) {
    const ojson& v = member(arguments, "include_ghost_tabs");
    // Ghost tabs are included unless the argument is exactly false: a missing or non-boolean value
    // gives true.
    return !v.is_boolean() || v.get<bool>();
}

// Runs `body` with the selected entry, or gives the selection's failure.
template <class Body>
mcp::ToolHandler with_browser(const BrowserCache& cache, Body body) {
    // The cache is captured by reference and the body by value. When selection fails, its message
    // becomes the error result and the body is never called.
    return [&cache, body](const ojson& arguments) -> Result<mcp::ToolText> {
        auto entry = select_browser(cache, arguments);
        if (!entry) return fail(entry.error());
        return body(*entry, arguments);
    };
}

// The start of an answer {"browser":<brand>,"<member>": as prepared bytes.
std::string answer_start(const BrowserCacheEntry& e, const char* member) {
    // The quotes are written as \" because the whole answer sits inside the JSON string of the
    // result's text item. For "tree" the start reads {\"browser\":<brand>,\"tree\":.
    std::string s = "{\\\"browser\\\":";
    append_prepared_string(s, e.browserBrand);
    s.append(",\\\"").append(member).append("\\\":");
    return s;
}

// An answer around bytes that the entry owns: they are shared, not copied.
// Until it is sent it keeps the whole data set alive, and counts so against
// the answer budget: readers that stall on answers of many data sets must
// not pin more than the budget.
mcp::ToolText around(const Entry& e, std::string start, std::string_view shared, std::string end) {
    TextPieces t(std::move(start));
    t.append_shared(shared, e, e->data.byte_size());
    t.append(std::move(end));
    return mcp::ToolText::escaped(std::move(t));
}

mcp::Tool get_tree_tool(const BrowserCache& cache) {
    return {"get_tree",
            "Returns the full tab tree (Windows → Groups → Tabs) from the Orvyne extension. Each node includes: "
            "id, type, title, url, favIconUrl, chromeId (null = ghost/closed tab), openedDate, memoText, tags, "
            "notes, collapsed, and children.",
            mcp::object_schema({{"include_ghost_tabs",
                                 property("boolean", "Include closed/ghost tabs (chromeId=null). Default true.")},
                                {"browser", property("string", kBrowserDescription)}}),
            with_browser(cache, [](const Entry& e, const ojson& arguments) -> Result<mcp::ToolText> {
                // get_tree puts browserId between browser and tree, and updatedAt after the tree,
                // e.g. ...,\"tree\":<tree>,\"updatedAt\":123}.
                std::string start = answer_start(*e, "browserId");
                append_prepared_string(start, e->browserId);
                start.append(",\\\"tree\\\":");
                return around(e, std::move(start), e->data.tree_view(include_ghosts(arguments)),
                              ",\\\"updatedAt\\\":" + std::to_string(e->updatedAt) + "}");
            })};
}

mcp::Tool search_tabs_tool(const BrowserCache& cache) {
    return {"search_tabs",
            "Searches all tabs for a query. Matches title, URL, memo text, and tags. Returns matching tab nodes.",
            mcp::object_schema({{"query", property("string", "Search query (case-insensitive)")},
                                {"include_ghost_tabs",
                                 property("boolean", "Include closed/ghost tabs. Default true.")},
                                {"browser", property("string", kBrowserDescription)}},
                               {"query"}),
            with_browser(cache, [](const Entry& e, const ojson& arguments) -> Result<mcp::ToolText> {
                // The get<std::string>() relies on the server having checked that "query" is
                // present and is a string before the handler runs. The query is lower-cased here
                // so the search ignores case.
                const std::string query = lower_case(member(arguments, "query").get<std::string>());
                // The results are the tabs' prepared bytes as they lie in the
                // entry: shared, not copied. The answer holds the entry, and
                // counts for all of it as around() does, once; the other
                // results count as its own bytes.
                TextPieces out(answer_start(*e, "results") + "[");
                // Only the first result carries the entry as owner, together with its full byte
                // size. The later ones pass nullptr, so the entry is counted once however many
                // tabs match.
                bool held = false;
                auto count = e->data.search_list(query, include_ghosts(arguments), [&](std::string_view bytes) {
                    if (held) return out.append_shared(bytes, nullptr);
                    out.append_shared(bytes, e, e->data.byte_size());
                    held = true;
                });
                // A failure from search_list becomes the tool's error result, and the text
                // gathered so far is dropped.
                if (!count) return fail(count.error());
                // With two matches the answer ends ...],\"count\":2}.
                out.append("],\\\"count\\\":" + std::to_string(*count) + "}");
                return mcp::ToolText::escaped(std::move(out));
            })};
}

mcp::Tool list_libraries_tool(const BrowserCache& cache) {
    return {"list_libraries",
            "Lists all Orvyne libraries (saved tab collections). Returns id, title, description, tab count, and "
            "library-level notes. Libraries are cloud-synced, so their list is identical across a user's "
            "browsers; the browser argument still applies for routing consistency.",
            mcp::object_schema({{"browser", property("string", kBrowserDescription)}}),
            with_browser(cache, [](const Entry& e, const ojson&) -> Result<mcp::ToolText> {
                return around(e, answer_start(*e, "libraries"), e->data.library_summaries(), "}");
            })};
}

mcp::Tool get_library_tool(const BrowserCache& cache) {
    return {"get_library",
            "Returns the full contents of a Orvyne library: folders, tabs, memos, tags, notes.",
            mcp::object_schema({{"library_id", property("string", "Library id from list_libraries")},
                                {"browser", property("string", kBrowserDescription)}},
                               {"library_id"}),
            with_browser(cache, [](const Entry& e, const ojson& arguments) -> Result<mcp::ToolText> {
                // library_id is a required string in the schema, so the server's argument check
                // has made sure it is there before this runs.
                const std::string wanted = member(arguments, "library_id").get<std::string>();
                if (auto library = e->data.library(wanted))
                    return around(e, answer_start(*e, "library"), *library, "}");
                // The error names the install's brand as well as the id.
                return fail("Library not found: " + wanted + " (in " + e->browserBrand + ")");
            })};
}

mcp::Tool get_global_notes_tool(const BrowserCache& cache) {
    return {"get_global_notes",
            "Returns global notes — rich text documents not attached to any specific tab or library. "
            "Cloud-synced, identical across browsers.",
            mcp::object_schema({{"browser", property("string", kBrowserDescription)}}),
            with_browser(cache, [](const Entry& e, const ojson&) -> Result<mcp::ToolText> {
                return around(e, answer_start(*e, "globalNotes"), e->data.global_notes(), "}");
            })};
}

mcp::Tool list_browsers_tool(const BrowserCache& cache) {
    return {"list_browsers",
            "Lists all Orvyne installs currently connected to this MCP server. Each entry: browserBrand "
            "(human-readable name like \"Chrome\" or \"Brave\"), browserId (stable per-install id), updatedAt "
            "(timestamp of last data update), windowCount (live windows), libraryCount. Use the browserBrand or "
            "browserId as the \"browser\" argument to other tools when multiple browsers are connected.",
            mcp::empty_object_schema(),
            [&cache](const ojson&) -> Result<mcp::ToolText> {
                // No install is selected here, so an empty cache still answers
                // {"browsers":[],"count":0}. This answer is ordinary JSON, which ToolText escapes.
                ojson browsers = ojson::array();
                for (const auto& e : cache.entries()) {
                    ojson item = ojson::object();
                    item["browserBrand"] = e->browserBrand;
                    item["browserId"] = e->browserId;
                    item["updatedAt"] = e->updatedAt;
                    item["windowCount"] = e->data.window_count();
                    item["libraryCount"] = e->data.library_count();
                    browsers.push_back(std::move(item));
                }
                // The count is taken before browsers is moved into out, because the move leaves
                // browsers unusable for size().
                const std::size_t count = browsers.size();
                ojson out = ojson::object();
                out["browsers"] = std::move(browsers);
                out["count"] = count;
                return mcp::ToolText(dump_text(out));
            }};
}

mcp::ToolRegistry make_tools(const BrowserCache& cache) {
    mcp::ToolRegistry tools;
    // This order is the order of the registry, and so the order in which the tools are listed.
    for (auto tool : {get_tree_tool, search_tabs_tool, list_libraries_tool, get_library_tool, get_global_notes_tool,
                      list_browsers_tool}) {
        // The names and schemas are fixed in this file: a refusal is a mistake
        // here, not something a session could cause.
        if (auto added = tools.add(tool(cache)); !added) throw std::logic_error(added.error());
    }
    return tools;
}

}  // namespace

std::function<std::unique_ptr<mcp::McpServer>()> mcp_server_factory(const BrowserCache& cache) {
    auto identity = std::make_shared<mcp::ServerIdentity>();
    identity->name = "orvyne";
    identity->version = kVersion;
    // The tools capability is announced with listChanged true.
    identity->capabilities = ojson{{"tools", ojson{{"listChanged", true}}}};
    identity->instructions = kInstructions;
    auto tools = std::make_shared<const mcp::ToolRegistry>(make_tools(cache));
    // The identity becomes a pointer to const to match the sharing constructor, and every server
    // made by this factory reads the same identity and registry.
    return [identity = std::shared_ptr<const mcp::ServerIdentity>(std::move(identity)), tools] {
        return std::make_unique<mcp::ProtocolServer>(identity, tools);
    };
}

// Each call builds a new factory, so servers made this way get their own identity and registry
// instead of sharing one.
std::unique_ptr<mcp::McpServer> createMcpServer(const BrowserCache& cache) { return mcp_server_factory(cache)(); }

}  // namespace orvyne::service::tools
