// UTF-8 checks used at the boundaries where outside bytes become text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvyne {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// A JavaScript string can hold half of a surrogate pair (a title, memo or
// argument cut in the middle of an emoji), and JSON written from it carries a
// lone "\udXXX" escape, which the parser refuses. Rather than lose the whole
// message, such a half becomes "\ufffd" (U+FFFD, as a UTF-8 decoder would
// make of it). Returns the mended JSON text, or nullopt when there is nothing
// to mend. The text need not be valid JSON.
std::optional<std::string> without_lone_surrogates(std::string_view json);

}  // namespace orvyne
