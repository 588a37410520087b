// The tools' old walks over a DOM of the extension's tree nodes, kept as the
// reference that the prepared answers are compared with. Nodes are the
// extension's own objects; the six internal keys never leave the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvyne::service::tools {

using ojson = nlohmann::ordered_json;

// A data set's JSON text read as the extension's runtime reads it: a member
// named twice in an object counts with its last value, at the first one's
// place. A number becomes a binary value holding its text as it is written
// back out (subtype kZeroNumber when its value is 0): an integer literal
// with its digits as written, any other as JavaScript prints the double it
// reads as. A number beyond the double range becomes null.
ojson parse_data(std::string_view text);
inline constexpr std::uint64_t kZeroNumber = 1, kOtherNumber = 2;

// Compact JSON text of a value, numbers of parse_data as they hold them.
std::string dump(const ojson& value);

// _depth, _parentId, _isLastChild, _ancestorIds, isEditing, rowColorIsCustom.
bool is_internal_key(std::string_view key);

// JavaScript truthiness of a JSON value: false for absent (pass null),
// null, false, 0 and "".
bool truthy(const ojson& value);

// A copy of `node` without the internal keys, applied again to every element
// of a "children" array at any depth. Other members (notes and the like) are
// copied unchanged; a non-object is returned unchanged.
ojson strip(const ojson& node);

// The tree as get_tree shows it: stripped, incognito subtrees dropped, ghost
// tabs (type "tab", chromeId null) and their subtrees dropped unless
// `include_ghosts`, and every remaining node given a "children" list.
ojson tree_view(const ojson& tree, bool include_ghosts);

// Stripped copies of the tabs whose title, url, memoText or one of whose tags
// holds `query` (compared lower-cased), in pre-order. Incognito subtrees are
// skipped, and so are ghost tabs with their subtrees unless `include_ghosts`.
// Throws std::runtime_error when a searched member has an unexpected type
// (e.g. a tag that is not a string).
ojson search(const ojson& tree, std::string_view query, bool include_ghosts);

// The number of nodes of type "tab" among `nodes` and all their descendants.
std::size_t tab_count(const ojson& nodes);

}  // namespace orvyne::service::tools
