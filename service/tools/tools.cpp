#include "service/tools/tools.h"

#include <string>

#include "service/mcp/jsonrpc.h"
#include "service/mcp/protocol_server.h"
#include "service/tools/lower_case.h"
#include "service/tools/tab_tree.h"

namespace orvyne::service::tools {

namespace {

using mcp::ojson;
using Entry = std::shared_ptr<const BrowserCacheEntry>;

const char* const kInstructions =
#include "service/tools/instructions.inc"
    ;

const char* const kBrowserDescription =
    "Which Orvyne install to query (browser brand like \"Brave\" or \"Chrome\", or browserId from "
    "list_browsers). Required when multiple browsers are connected; omit when only one is connected.";

ojson property(const char* type, const char* description) {
    ojson p = ojson::object();
    p["type"] = type;
    p["description"] = description;
    return p;
}

const ojson& member(const ojson& object, const char* name) {
    static const ojson absent;
    if (!object.is_object()) return absent;
    auto it = object.find(name);
    return it == object.end() ? absent : *it;
}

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
    if (cache.empty()) return fail("No data yet — open the Orvyne extension first.");
    const ojson& given = member(arguments, "browser");
    std::string browser = given.is_string() ? given.get<std::string>() : std::string();
    if (!browser.empty()) {
        if (auto entry = cache.find(browser)) return entry;
        std::string wanted = lower_case(browser);
        for (const auto& e : cache.entries())
            if (lower_case(e->browserBrand) == wanted) return e;
        return fail("Browser '" + browser + "' not found. Connected browsers: " + joined_brands(cache) + ".");
    }
    if (cache.size() == 1) return cache.entries().front();
    return fail("Multiple Orvyne installs detected: " + joined_brands(cache) +
                ". Please specify which one with the 'browser' parameter (e.g., browser='" +
                cache.entries().front()->browserBrand + "'). Use list_browsers to see all connected browsers.");
}

bool include_ghosts(const ojson& arguments) {
    const ojson& v = member(arguments, "include_ghost_tabs");
    return !v.is_boolean() || v.get<bool>();
}

std::string answer(const ojson& value) { return mcp::jsonrpc::dump(value); }

// Runs `body` with the selected entry, or gives the selection's failure.
template <class Body>
mcp::ToolHandler with_browser(const BrowserCache& cache, Body body) {
    return [&cache, body](const ojson& arguments) -> Result<std::string> {
        auto entry = select_browser(cache, arguments);
        if (!entry) return fail(entry.error());
        return body(**entry, arguments);
    };
}

ojson library_summary(const ojson& library) {
    ojson s = ojson::object();
    // Absent members stay absent; a null one is written as null.
    for (const char* name : {"id", "title"})
        if (library.is_object() && library.contains(name)) s[name] = library[name];
    const ojson& description = member(library, "description");
    s["description"] = description.is_null() ? ojson("") : description;
    s["tabCount"] = tab_count(member(library, "children"));
    const ojson& notes = member(library, "notes");
    s["notes"] = notes.is_null() ? ojson::array() : notes;
    return s;
}

std::size_t window_count(const ojson& tree) {
    std::size_t n = 0;
    if (tree.is_array())
        for (const auto& w : tree)
            if (!truthy(member(w, "incognito"))) ++n;
    return n;
}

mcp::ToolRegistry make_tools(const BrowserCache& cache) {
    mcp::ToolRegistry tools;

    tools.add({"get_tree",
               "Returns the full tab tree (Windows → Groups → Tabs) from the Orvyne extension. Each node includes: "
               "id, type, title, url, favIconUrl, chromeId (null = ghost/closed tab), openedDate, memoText, tags, "
               "notes, collapsed, and children.",
               mcp::object_schema({{"include_ghost_tabs",
                                    property("boolean", "Include closed/ghost tabs (chromeId=null). Default true.")},
                                   {"browser", property("string", kBrowserDescription)}}),
               with_browser(cache, [](const BrowserCacheEntry& e, const ojson& arguments) -> Result<std::string> {
                   ojson out = ojson::object();
                   out["browser"] = e.browserBrand;
                   out["browserId"] = e.browserId;
                   out["tree"] = tree_view(e.tree, include_ghosts(arguments));
                   out["updatedAt"] = e.updatedAt;
                   return answer(out);
               })});

    tools.add({"search_tabs",
               "Searches all tabs for a query. Matches title, URL, memo text, and tags. Returns matching tab nodes.",
               mcp::object_schema({{"query", property("string", "Search query (case-insensitive)")},
                                   {"include_ghost_tabs",
                                    property("boolean", "Include closed/ghost tabs. Default true.")},
                                   {"browser", property("string", kBrowserDescription)}},
                                  {"query"}),
               with_browser(cache, [](const BrowserCacheEntry& e, const ojson& arguments) -> Result<std::string> {
                   ojson results = search(e.tree, member(arguments, "query").get<std::string>(),
                                          include_ghosts(arguments));
                   const std::size_t count = results.size();
                   ojson out = ojson::object();
                   out["browser"] = e.browserBrand;
                   out["results"] = std::move(results);
                   out["count"] = count;
                   return answer(out);
               })});

    tools.add({"list_libraries",
               "Lists all Orvyne libraries (saved tab collections). Returns id, title, description, tab count, and "
               "library-level notes. Libraries are cloud-synced, so their list is identical across a user's "
               "browsers; the browser argument still applies for routing consistency.",
               mcp::object_schema({{"browser", property("string", kBrowserDescription)}}),
               with_browser(cache, [](const BrowserCacheEntry& e, const ojson&) -> Result<std::string> {
                   ojson libraries = ojson::array();
                   if (e.libraries.is_array())
                       for (const auto& library : e.libraries) libraries.push_back(library_summary(library));
                   ojson out = ojson::object();
                   out["browser"] = e.browserBrand;
                   out["libraries"] = std::move(libraries);
                   return answer(out);
               })});

    tools.add({"get_library",
               "Returns the full contents of a Orvyne library: folders, tabs, memos, tags, notes.",
               mcp::object_schema({{"library_id", property("string", "Library id from list_libraries")},
                                   {"browser", property("string", kBrowserDescription)}},
                                  {"library_id"}),
               with_browser(cache, [](const BrowserCacheEntry& e, const ojson& arguments) -> Result<std::string> {
                   const ojson& wanted = member(arguments, "library_id");
                   if (e.libraries.is_array()) {
                       for (const auto& library : e.libraries) {
                           if (member(library, "id") != wanted) continue;
                           ojson out = ojson::object();
                           out["browser"] = e.browserBrand;
                           out["library"] = strip(library);
                           return answer(out);
                       }
                   }
                   return fail("Library not found: " + wanted.get<std::string>() + " (in " + e.browserBrand + ")");
               })});

    tools.add({"get_global_notes",
               "Returns global notes — rich text documents not attached to any specific tab or library. "
               "Cloud-synced, identical across browsers.",
               mcp::object_schema({{"browser", property("string", kBrowserDescription)}}),
               with_browser(cache, [](const BrowserCacheEntry& e, const ojson&) -> Result<std::string> {
                   ojson out = ojson::object();
                   out["browser"] = e.browserBrand;
                   out["globalNotes"] = e.globalNotes;
                   return answer(out);
               })});

    tools.add({"list_browsers",
               "Lists all Orvyne installs currently connected to this MCP server. Each entry: browserBrand "
               "(human-readable name like \"Chrome\" or \"Brave\"), browserId (stable per-install id), updatedAt "
               "(timestamp of last data update), windowCount (live windows), libraryCount. Use the browserBrand or "
               "browserId as the \"browser\" argument to other tools when multiple browsers are connected.",
               mcp::empty_object_schema(),
               [&cache](const ojson&) -> Result<std::string> {
                   ojson browsers = ojson::array();
                   for (const auto& e : cache.entries()) {
                       ojson item = ojson::object();
                       item["browserBrand"] = e->browserBrand;
                       item["browserId"] = e->browserId;
                       item["updatedAt"] = e->updatedAt;
                       item["windowCount"] = window_count(e->tree);
                       item["libraryCount"] = e->libraries.is_array() ? e->libraries.size() : 0;
                       browsers.push_back(std::move(item));
                   }
                   const std::size_t count = browsers.size();
                   ojson out = ojson::object();
                   out["browsers"] = std::move(browsers);
                   out["count"] = count;
                   return answer(out);
               }});

    return tools;
}

}  // namespace

std::function<std::unique_ptr<mcp::McpServer>()> mcp_server_factory(const BrowserCache& cache) {
    auto identity = std::make_shared<mcp::ServerIdentity>();
    identity->name = "orvyne";
    identity->version = ORVYNE_VERSION;
    identity->capabilities = ojson{{"tools", ojson{{"listChanged", true}}}};
    identity->instructions = kInstructions;
    auto tools = std::make_shared<const mcp::ToolRegistry>(make_tools(cache));
    return [identity = std::shared_ptr<const mcp::ServerIdentity>(std::move(identity)), tools] {
        return std::make_unique<mcp::ProtocolServer>(identity, tools);
    };
}

std::unique_ptr<mcp::McpServer> createMcpServer(const BrowserCache& cache) { return mcp_server_factory(cache)(); }

}  // namespace orvyne::service::tools
