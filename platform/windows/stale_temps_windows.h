// Temporary files of atomic replaces, and the clean-up of those a killed
// write left behind.
#pragma once

#include <string>

namespace orvyne::win {

// The start of every temporary name made for the file called name.
std::wstring temp_prefix(const std::wstring& name);

// A temporary file a minute old belongs to a write that was killed before
// it took the target's place; it may hold a copy of the user's settings, so
// it goes. Only plain files of our name pattern that this user owns.
void remove_stale_temps(const std::wstring& folder, const std::wstring& name);

}  // namespace orvyne::win
