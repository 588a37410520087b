// Libraries as the handler reads them: each one's stripped text and its summary.
#include "service/extension/snapshot_handler.h"

namespace orvyne::service {

using namespace snapshot;

// Closes library nodes and turns each finished library into an entry of the libraries list: its
// span in the libraries text, its string id if any, and a summary object appended to summaries_.
// The summary's quotes are written escaped, as in kEmptySummary. A nested node that is a tab adds
// one to the tab count of the library at the bottom of the node stack.
void SnapshotHandler::close_library_node(const Frame& f) {
    LibraryNode& n = library_node(f.node);
    put(f.sinks, '}');
    frames_.pop_back();
    forget_names(f);
    if (is_library(f)) {
        const std::string_view libraries = text(Sink::libraries);
        std::string s = "{";
        auto member = [&](const char* name, std::string_view value) {
            // The summary starts as "{", so only members after the first get a comma.
            if (s.size() > 1) s.push_back(',');
            s.append("\\\"").append(name).append("\\\":").append(value);
        };
        auto text_of = [&](const std::optional<Range>& r, std::string_view otherwise) {
            return r ? libraries.substr(r->first, r->second - r->first) : otherwise;
        };
        if (n.id) member("id", text_of(n.id, {}));
        if (n.title) member("title", text_of(n.title, {}));
        // Description and notes are null or missing when unset, so they get defaults. Example: a
        // library with no id, title, description or notes and two tabs gives
        // {\"description\":\"\",\"tabCount\":2,\"notes\":[]}.
        member("description", text_of(n.description, "\\\"\\\""));
        member("tabCount", std::to_string(n.tab_count));
        member("notes", text_of(n.notes, "[]"));
        s.push_back('}');
        push_library(n.begin, s, std::move(n.library_id));
    } else if (n.is_tab) {
        ++library().tab_count;
    }
    --library_depth_;
}

void SnapshotHandler::push_library(std::size_t begin, const std::string& summary, std::optional<std::string> id) {
    // Comma only between entries.
    if (!libraries_.empty()) summaries_.push_back(',');
    summaries_.append(summary);
    const std::size_t end = text(Sink::libraries).size();
    // The span runs from after the element's comma to the end of the libraries text.
    libraries_.push_back({{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)}, std::move(id)});
}

}  // namespace orvyne::service
