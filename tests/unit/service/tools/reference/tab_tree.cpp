#include "service/tools/reference/tab_tree.h"

#include <array>
#include <stdexcept>
#include <string>

#include "common/lower_case.h"

namespace orvyne::service::tools {

namespace {

constexpr std::array<std::string_view, 6> kInternalKeys = {
    "_depth", "_parentId", "_isLastChild", "_ancestorIds", "isEditing", "rowColorIsCustom"};

const ojson& member(const ojson& node, const char* name) {
    static const ojson absent;
    auto it = node.find(name);
    return it == node.end() ? absent : *it;
}

bool is_tab(const ojson& node) {
    const ojson& type = member(node, "type");
    return type.is_string() && type.get_ref<const std::string&>() == "tab";
}

bool is_ghost_tab(const ojson& node) {
    auto it = node.find("chromeId");
    return is_tab(node) && it != node.end() && it->is_null();
}

bool hidden(const ojson& node, bool include_ghosts) {
    if (!node.is_object()) return false;
    return truthy(member(node, "incognito")) || (!include_ghosts && is_ghost_tab(node));
}

// Stripping and filtering in one pass: the filter looks only at members that
// stripping keeps, so the result is the same as stripping first.
ojson view(const ojson& nodes, bool include_ghosts) {
    ojson out = ojson::array();
    if (!nodes.is_array()) return out;
    for (const auto& node : nodes) {
        if (hidden(node, include_ghosts)) continue;
        if (!node.is_object()) {
            out.push_back(node);
            continue;
        }
        ojson copy = ojson::object();
        bool had_children = false;
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (is_internal_key(it.key())) continue;
            if (it.key() == "children") {
                had_children = true;
                copy[it.key()] = view(*it, include_ghosts);
            } else {
                copy[it.key()] = *it;
            }
        }
        if (!had_children) copy["children"] = ojson::array();
        out.push_back(std::move(copy));
    }
    return out;
}

std::string node_label(const ojson& node) {
    const ojson& id = member(node, "id");
    return id.is_null() ? std::string("without id") : id.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// The lower-cased text of a search field; a missing or null one is empty.
std::string field_text(const ojson& node, const char* name) {
    const ojson& v = member(node, name);
    if (v.is_null()) return {};
    if (!v.is_string())
        throw std::runtime_error(std::string("Cached data has an unexpected shape: ") + name + " of tab " +
                                 node_label(node) + " is not a string");
    return lower_case(v.get_ref<const std::string&>());
}

bool matches(const ojson& node, const std::string& q) {
    for (const char* field : {"title", "url", "memoText"})
        if (field_text(node, field).find(q) != std::string::npos) return true;
    const ojson& tags = member(node, "tags");
    if (!tags.is_array()) return false;
    for (const auto& tag : tags) {
        if (!tag.is_string())
            throw std::runtime_error("Cached data has an unexpected shape: a tag of tab " + node_label(node) +
                                     " is not a string");
        if (lower_case(tag.get_ref<const std::string&>()).find(q) != std::string::npos) return true;
    }
    return false;
}

void walk(const ojson& nodes, const std::string& q, bool include_ghosts, ojson& results) {
    for (const auto& node : nodes) {
        if (!node.is_object()) continue;
        if (hidden(node, include_ghosts)) continue;
        if (is_tab(node) && matches(node, q)) results.push_back(strip(node));
        const ojson& children = member(node, "children");
        if (children.is_array() && !children.empty()) walk(children, q, include_ghosts, results);
    }
}

}  // namespace

bool is_internal_key(std::string_view key) {
    for (auto k : kInternalKeys)
        if (k == key) return true;
    return false;
}

bool truthy(const ojson& v) {
    switch (v.type()) {
    case ojson::value_t::null:
    case ojson::value_t::discarded: return false;
    case ojson::value_t::boolean: return v.get<bool>();
    case ojson::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case ojson::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case ojson::value_t::number_float: {
        double d = v.get<double>();
        return d == d && d != 0.0;
    }
    case ojson::value_t::string: return !v.get_ref<const std::string&>().empty();
    default: return true;  // arrays and objects, even empty ones
    }
}

ojson strip(const ojson& node) {
    if (!node.is_object()) return node;
    ojson out = ojson::object();
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (is_internal_key(it.key())) continue;
        if (it.key() == "children" && it->is_array()) {
            ojson children = ojson::array();
            for (const auto& child : *it) children.push_back(strip(child));
            out[it.key()] = std::move(children);
        } else {
            out[it.key()] = *it;
        }
    }
    return out;
}

ojson tree_view(const ojson& tree, bool include_ghosts) {
    return view(tree, include_ghosts);
}

ojson search(const ojson& tree, std::string_view query, bool include_ghosts) {
    ojson results = ojson::array();
    if (tree.is_array()) walk(tree, lower_case(query), include_ghosts, results);
    return results;
}

std::size_t tab_count(const ojson& nodes) {
    if (!nodes.is_array()) return 0;
    std::size_t n = 0;
    for (const auto& node : nodes) {
        if (!node.is_object()) continue;
        if (is_tab(node)) ++n;
        n += tab_count(member(node, "children"));
    }
    return n;
}

}  // namespace orvyne::service::tools
