// Smallest text edits of JSON files that may hold comments and trailing
// commas (the "JSONC" that editors and command-line clients accept).
//
// The text is read as a tree of byte spans, so one member can be inserted,
// replaced or taken out while every other byte (comments, blank lines,
// indentation, member order, number spellings, trailing commas) stays as it
// was. Inserting and then removing the same member gives back the original
// bytes; the few forms where that cannot hold are named at remove_member.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvyne::installer::jsonc {

struct Member;

// One value of the text: its kind and the bytes [begin, end) it takes.
struct Value {
    enum class Kind { object, array, string, number, literal };
    Kind kind = Kind::literal;
    size_t begin = 0;
    size_t end = 0;
    std::vector<Member> members;  // object: in the order written
    std::vector<Value> elements;  // array
};

struct Member {
    std::string key;  // decoded
    size_t key_begin = 0;
    Value value;
    std::optional<size_t> comma;  // the comma written after the value, if any
};

// The root value of text (without a byte-order mark), or nullopt when the
// text holds only white space and comments. Fails with "is not valid JSON
// (line L, column C)" at the first byte that is not JSON with comments and
// trailing commas, or "nests deeper than 512 levels".
Result<std::optional<Value>> parse(std::string_view text);

// The value as JSON (a repeated key keeps its last value).
nlohmann::json to_json(std::string_view text, const Value& value);

// "object", "array", "string", "number", "boolean" or "null".
std::string type_name(std::string_view text, const Value& value);

// Line and column (both from 1, the column counted in characters) of the
// byte at offset.
std::string position_text(std::string_view text, size_t offset);

// The last member named key, or nullptr.
const Member* find_member(const Value& object, std::string_view key);

struct MemberPlace {
    std::string_view container;  // a member of the root object
    std::string_view key;        // a member of that container
};

enum class EditOutcome { changed, unchanged };

struct Edited {
    EditOutcome outcome = EditOutcome::unchanged;
    std::string text;          // the new text when changed
    bool remove_file = false;  // removal: nothing but what the insertion made is left
};

// Sets root.container.key to value (members in the order given), creating
// the container when missing. Nothing changes when the member already holds
// an equal value. The new text follows the file's indentation and line
// breaks. Writes a trailing comma after the new member only where the file
// ends that object with one and trailing_commas is true. Fails, naming the
// reason, for a root that is not an object or a container that is not one.
Result<Edited> upsert_member(std::string_view text, MemberPlace place, const nlohmann::ordered_json& value,
                             bool trailing_commas);

// Takes root.container.key out when ours(value) holds, by the inverse of
// upsert_member's insertion; a container upsert_member made for it goes
// too, and a file that held only what the insertion into an empty file
// made is to be removed (an empty file and "{}" and a line break alike).
// Not byte-exact for: an empty container written "{ }" (it comes back as
// "{}"), an empty container written across lines (it goes with our member),
// and a trailing comma before our member where trailing_commas was false.
// Fails as upsert_member. `kept` is set when the member is there but ours
// refused it (it was changed by hand); the text is then unchanged.
Result<Edited> remove_member(std::string_view text, MemberPlace place,
                             const std::function<bool(const nlohmann::json&)>& ours, bool* kept = nullptr);

}  // namespace orvyne::installer::jsonc
