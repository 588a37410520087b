// Outside JSON is checked for nesting depth before it is parsed: the JSON
// library copies and writes values recursively, so a document nested a
// million levels deep would overflow the stack long after parsing succeeded.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvyne {

// Deepest nesting any real message or data set of ours needs is far below this.
inline constexpr std::size_t kMaxJsonDepth = 512;

// True when no array or object in the text is nested deeper than max_depth.
// Brackets inside strings do not count. The text need not be valid JSON; the
// parser judges that afterwards.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace orvyne
