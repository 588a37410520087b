// JSON string escaping in the service's one style: only the quote, the
// backslash and control characters are escaped (\b \f \n \r \t, else \u00xx
// in lower-case hex); everything else, non-ASCII included, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace orvyne {

// Appends the escaped body of `s` (no quotes around it). `twice` escapes the
// result once more, for JSON text that itself goes inside a JSON string.
void append_json_escaped(std::string& out, std::string_view s, bool twice = false);

// True when `s` holds a byte that escaping changes.
bool needs_json_escape(std::string_view s);

}  // namespace orvyne
