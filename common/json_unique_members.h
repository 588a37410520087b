// JSON objects that name a member more than once, read the way the browser
// extension's runtime and the installer read them: the last value given for
// a name wins, and the member keeps the place where the name first appeared.
// {"a":1,"b":2,"a":3} is {"a":3,"b":2}.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace orvyne
