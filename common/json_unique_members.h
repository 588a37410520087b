// JSON objects that name a member more than once, read the way the browser
// extension's runtime and the installer read them: the last value given for
// a name wins, and the member keeps the place where the name first appeared.
// {"a":1,"b":2,"a":3} is {"a":3,"b":2}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json_depth.h"
#include "common/result.h"

namespace orvyne {

// The document `text` rewritten so that no object names a member twice, by
// the rule above. The rest is written compact: no blanks, strings escaped
// in the service's one style (common/json_escape.h), numbers and the other
// literals exactly as written. Fails on text that is not one JSON value, or
// that nests deeper than `max_depth` ("nesting deeper than N levels"); a
// syntax failure says at which byte.
Result<std::string> with_unique_members(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The same, with numbers as written or as the service writes the numbers it
// passes on (common/json_number.h), and where the root object's members lie
// in the text written.
enum class JsonNumbers { as_written, as_javascript };
struct UniqueJson {
    struct Member {
        std::string name;
        std::size_t begin = 0, end = 0;  // the value's text
    };
    std::string text;
    std::vector<Member> root;  // in order; empty when the root is no object
};
Result<UniqueJson> unique_json(std::string_view text, JsonNumbers numbers, std::size_t max_depth = kMaxJsonDepth);

}  // namespace orvyne
