/*
 * Path joining: an empty base yields the piece alone, with no separator.
 */
#include "platform/platform.h"

namespace orvyne {

std::string join_path(std::string base, std::string_view piece, char sep) {
    if (!base.empty() && base.back() != sep) base.push_back(sep);
    base.append(piece);
    return base;
}

}  // namespace orvyne
