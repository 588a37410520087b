// The smallest text edits of a TOML file: one server table
// "[<servers>.<name>]" with a single `url` key is replaced or appended, and
// taken out again, leaving every other byte of the file as it was. The file
// is judged by a TOML parser before and after the edit; a table written in a
// form a text edit cannot change safely (a dotted key, an inline table,
// sub-tables of its own) is reported and left alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvyne::installer::toml_edit {

struct TablePlace {
    std::string_view servers;  // "mcp_servers"
    std::string_view name;     // "orvyne"
};

struct Edited {
    bool changed = false;
    std::string text;          // the new text when changed
    bool remove_file = false;  // nothing is left but white space
};

// What the file holds for the table.
struct Found {
    enum class State { absent, current, different, unparsable };
    State state = State::absent;
    std::string detail;  // different: what the table holds; unparsable: the parser's position
};

// The table as the file holds it compared with one that has only url.
Found inspect(std::string_view text, TablePlace place, std::string_view url);

// Sets the table to hold url alone. Fails with "is not valid TOML (line L,
// column C)" or a text naming the form that cannot be edited.
Result<Edited> upsert_table(std::string_view text, TablePlace place, std::string_view url);

// Takes the table out when its url is the given one, by the inverse of
// upsert_table's append. `kept` is set (and nothing changes) when the table
// is there but holds another url, or is written in a form this does not
// edit. Fails as upsert_table.
Result<Edited> remove_table(std::string_view text, TablePlace place, std::string_view url, bool* kept = nullptr);

}  // namespace orvyne::installer::toml_edit
