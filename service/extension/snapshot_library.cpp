// Libraries as the handler reads them: each one's stripped text and its summary.
#include "service/extension/snapshot_handler.h"

namespace orvyne::service {

using namespace snapshot;

void SnapshotHandler::close_library_node(const Frame& f) {
    NodeState& n = node(f.node);
    put(f.sinks, '}');
    frames_.pop_back();
    forget_names(f);
    if (n.library_root == f.node) {
        std::string s = "{";
        auto member = [&](const char* name, std::string_view value) {
            if (s.size() > 1) s.push_back(',');
            s.append("\\\"").append(name).append("\\\":").append(value);
        };
        auto text = [&](const Range& r) { return std::string_view(L()).substr(r.first, r.second - r.first); };
        if (n.id_present) member("id", text(n.id_range));
        if (n.title_present) member("title", text(n.title_range));
        member("description", n.description_set ? text(n.description_range) : std::string_view("\\\"\\\""));
        member("tabCount", std::to_string(n.tab_count));
        member("notes", n.notes_set ? text(n.notes_range) : std::string_view("[]"));
        s.push_back('}');
        push_library(n.l_begin, s, std::move(n.library_id));
    } else if (n.is_tab) {
        ++node(n.library_root).tab_count;
    }
    --node_depth_;
}

void SnapshotHandler::push_library(std::size_t begin, const std::string& summary, std::optional<std::string> id) {
    if (!libraries_.empty()) summaries_.push_back(',');
    summaries_.append(summary);
    libraries_.push_back(
        {{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(L().size() - begin)}, std::move(id)});
}

}  // namespace orvyne::service
