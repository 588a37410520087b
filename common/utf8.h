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

// The same repair for text that arrives in pieces (a frame read as it comes
// in): the texts mend() gives back, joined in order, are exactly what
// without_lone_surrogates makes of the whole.
class LoneSurrogateMender {
public:
    // The mended text of `piece`, less an escape that the piece's end cuts
    // off: that one is kept back and decided with the next piece. `last`
    // says no piece follows. The view is valid until the next call.
    std::string_view mend(std::string_view piece, bool last);

private:
    std::string held_;    // an escape cut off by the previous piece
    std::string joined_;  // held_ and the piece, when something was held
    std::string mended_;
};

}  // namespace orvyne
