/*
 * Builds each tool's answer text straight from a cached Entry, as the reference that prepared
 * answers are compared with. call answers list_browsers from the whole cache by itself. Every
 * other tool first goes through select_browser to pick one entry, then through answer, which
 * builds an ordered object whose first member is the brand and dumps it with tab_tree's dump.
 * Failures come back as {true, message}: selection errors as their text, and any std::exception
 * thrown while answering as its what().
 */
#include "service/tools/reference/reference_tools.h"

#include <stdexcept>

#include "service/tools/lower_case.h"
#include "service/tools/reference/tab_tree.h"

namespace orvyne::service::tools::reference {

namespace {

// Returns a function-local static null value when `object` is not an object or lacks `name`, so
// callers can test is_null or is_string on the result without checking first.
const ojson& member(const ojson& object, const char* name) {
    static const ojson absent;
    if (!object.is_object()) return absent;
    auto it = object.find(name);
    return it == object.end() ? absent : *it;
}

// Copies the member only when it is an array; a missing, null or other-typed member gives an empty
// array, so the tree and libraries can always be iterated.
ojson take_array(const ojson& data, const char* key) {
    const ojson& v = member(data, key);
    return v.is_array() ? v : ojson::array();
}

// Brands in cache order joined by ", ", e.g. entries branded A and B give "A, B"; an empty cache
// gives "".
std::string joined_brands(const std::vector<Entry>& cache) {
    std::string brands;
    for (const auto& e : cache) {
        if (!brands.empty()) brands += ", ";
        brands += e.browserBrand;
    }
    return brands;
}

// The returned pointer points into `cache` and is valid only while the vector is unchanged; on
// nullptr the reason is in `error`.
const Entry* select_browser(const std::vector<Entry>& cache, const ojson& arguments, std::string& error) {
    if (cache.empty()) {
        error = "No data yet — open the Orvyne extension first.";
        return nullptr;
    }
    const ojson& given = member(arguments, "browser");
    // A missing or non-string browser argument is treated like an empty one and falls through to
    // the single-entry rule.
    std::string browser = given.is_string() ? given.get<std::string>() : std::string();
    if (!browser.empty()) {
        // Ids are tried over all entries before any brand, so an exact id wins; with duplicate
        // brands the first entry in cache order is chosen.
        for (const auto& e : cache)
            if (e.browserId == browser) return &e;
        std::string wanted = lower_case(browser);
        for (const auto& e : cache)
            if (lower_case(e.browserBrand) == wanted) return &e;
        error = "Browser '" + browser + "' not found. Connected browsers: " + joined_brands(cache) + ".";
        return nullptr;
    }
    // With no browser named, only a one-entry cache selects; otherwise the message suggests the
    // first entry's brand as an example.
    if (cache.size() == 1) return &cache.front();
    error = "Multiple Orvyne installs detected: " + joined_brands(cache) +
            ". Please specify which one with the 'browser' parameter (e.g., browser='" + cache.front().browserBrand +
            "'). Use list_browsers to see all connected browsers.";
    return nullptr;
}

// Ghost tabs are included by default: only an explicit boolean false excludes them.
bool include_ghosts(const ojson& arguments) {
    const ojson& v = member(arguments, "include_ghost_tabs");
    return !v.is_boolean() || v.get<bool>();
}

// id and title are copied only when present (a null title stays null); description and notes
// default to "" and [] when absent or null; tabCount counts tabs at any depth below children.
ojson library_summary(const ojson& library) {
    ojson s = ojson::object();
    for (const char* name : {"id", "title"})
        if (library.is_object() && library.contains(name)) s[name] = library[name];
    const ojson& description = member(library, "description");
    s["description"] = description.is_null() ? ojson("") : description;
    s["tabCount"] = tab_count(member(library, "children"));
    const ojson& notes = member(library, "notes");
    s["notes"] = notes.is_null() ? ojson::array() : notes;
    return s;
}

// Counts only top-level nodes whose incognito member is not truthy.
std::size_t window_count(const ojson& tree) {
    std::size_t n = 0;
    for (const auto& w : tree)
        if (!truthy(member(w, "incognito"))) ++n;
    return n;
}

// A tool name matched by no branch answers with just the browser member.
std::string answer(const Entry& e, const std::string& tool, const ojson& arguments) {
    ojson out = ojson::object();
    out["browser"] = e.browserBrand;
    if (tool == "get_tree") {
        out["browserId"] = e.browserId;
        out["tree"] = tree_view(e.tree, include_ghosts(arguments));
        out["updatedAt"] = e.updatedAt;
    } else if (tool == "search_tabs") {
        // count is read before the move leaves `results` empty.
        ojson results = search(e.tree, member(arguments, "query").get<std::string>(), include_ghosts(arguments));
        const std::size_t count = results.size();
        out["results"] = std::move(results);
        out["count"] = count;
    } else if (tool == "list_libraries") {
        ojson libraries = ojson::array();
        for (const auto& library : e.libraries) libraries.push_back(library_summary(library));
        out["libraries"] = std::move(libraries);
    } else if (tool == "get_library") {
        const ojson& wanted = member(arguments, "library_id");
        for (const auto& library : e.libraries) {
            // Ids are compared as JSON values, so the match is exact and case-sensitive; the first
            // matching library is stripped and dumped at once.
            if (member(library, "id") != wanted) continue;
            out["library"] = strip(library);
            return dump(out);
        }
        // Reached only when no library matched; call turns the exception into an error result.
        throw std::runtime_error("Library not found: " + wanted.get<std::string>() + " (in " + e.browserBrand + ")");
    } else if (tool == "get_global_notes") {
        out["globalNotes"] = e.globalNotes;
    }
    return dump(out);
}

}  // namespace

Entry entry_from(const ojson& data, std::int64_t updatedAt, std::string browserId, std::string browserBrand) {
    Entry e;
    e.tree = take_array(data, "tree");
    e.libraries = take_array(data, "libraries");
    // Global notes are answered as received, whatever they are, unless missing or empty.
    const ojson& notes = member(data, "globalNotes");
    e.globalNotes = truthy(notes) ? notes : ojson::array();
    e.updatedAt = updatedAt;
    e.browserId = std::move(browserId);
    e.browserBrand = std::move(browserBrand);
    return e;
}

// list_browsers needs no selection: it ignores its arguments and answers even for an empty cache,
// with {"browsers":[],"count":0}.
std::pair<bool, std::string> call(const std::vector<Entry>& cache, const std::string& tool, const ojson& arguments) {
    if (tool == "list_browsers") {
        ojson browsers = ojson::array();
        for (const auto& e : cache) {
            ojson item = ojson::object();
            item["browserBrand"] = e.browserBrand;
            item["browserId"] = e.browserId;
            item["updatedAt"] = e.updatedAt;
            // windowCount leaves out incognito top-level windows; libraryCount is the raw array
            // size.
            item["windowCount"] = window_count(e.tree);
            item["libraryCount"] = e.libraries.size();
            browsers.push_back(std::move(item));
        }
        const std::size_t count = browsers.size();
        ojson out = ojson::object();
        out["browsers"] = std::move(browsers);
        out["count"] = count;
        return {false, dump(out)};
    }
    std::string error;
    const Entry* e = select_browser(cache, arguments, error);
    if (!e) return {true, error};
    // Exceptions from the tree walks become error results, so a bad data shape fails this call
    // only.
    try {
        return {false, answer(*e, tool, arguments)};
    } catch (const std::exception& ex) {
        return {true, ex.what()};
    }
}

}  // namespace orvyne::service::tools::reference
