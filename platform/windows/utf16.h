// UTF-8 <-> UTF-16 at the Windows edge of the seam. Windows names may hold
// unpaired surrogates; they travel as their three-byte generalised UTF-8
// form, which is_valid_utf8 rejects (so such a name counts as "not valid
// Unicode") and which converts back to the same UTF-16 unit.
#pragma once

#include <string>
#include <string_view>

namespace orvyne::win {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
// True when the UTF-16 text holds no unpaired surrogate.
bool is_valid_utf16(std::wstring_view wide);

}  // namespace orvyne::win
