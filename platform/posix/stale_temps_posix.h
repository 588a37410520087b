// Temporary files of atomic writes that were killed before their rename.
#pragma once

#include <string>

namespace orvyne::posix {

// Removes, in `folder`, the leftovers of earlier writes to the file `name`
// whose writer has ended or that are a minute old. Best effort.
void remove_stale_temps(const std::string& folder, const std::string& name);

}  // namespace orvyne::posix
