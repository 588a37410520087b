// The members of a tab that search_tabs looks in, one row each. The builder
// reads the table to know which members of a tree node it keeps (lower-cased)
// and in which order; the search reads it to name a member of an unexpected
// type. A new searched member is one FieldKind and its row, nothing else; a
// name that a tree node's other members have already (id, type, children,
// chromeId, incognito, the internal keys) fails the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvyne::service {

// Which searched member a kept field holds; the value is its row's index.
enum class FieldKind : std::uint8_t { title, url, memo, tag };

struct SearchedMember {
    // How the member's value is searched.
    enum class Shape : std::uint8_t {
        // The value itself: a string, or missing or null (found by no query
        // but the empty one); any other type fails a search that reaches it.
        whole,
        // Each element of an array: a string, or else a failure of a search
        // that reaches it; a value that is no array holds nothing to search.
        each_element,
    };
    std::string_view key;  // the member's name in a tree node
    FieldKind kind;
    Shape shape;
    std::string_view label;  // how a failure names a value of an unexpected type
};

// In the order a search looks at a tab's members, which decides the failure
// it reports when more than one has an unexpected type.
inline constexpr std::array<SearchedMember, 4> kSearchedMembers = {{
    {"title", FieldKind::title, SearchedMember::Shape::whole, "title"},
    {"url", FieldKind::url, SearchedMember::Shape::whole, "url"},
    {"memoText", FieldKind::memo, SearchedMember::Shape::whole, "memoText"},
    {"tags", FieldKind::tag, SearchedMember::Shape::each_element, "a tag"},
}};

static_assert(
    [] {
        for (std::size_t i = 0; i < kSearchedMembers.size(); ++i)
            if (static_cast<std::size_t>(kSearchedMembers[i].kind) != i) return false;
        return true;
    }(),
    "each FieldKind's row is at its value's index");

constexpr const SearchedMember& searched_member(FieldKind kind) {
    return kSearchedMembers[static_cast<std::size_t>(kind)];
}

}  // namespace orvyne::service
