/*
 * Strips nlohmann's bracketed exception tag and the space after it; text without that prefix, or
 * without "] " after it, is returned unchanged.
 */
#include "common/json_text.h"

namespace orvyne {

std::string error_text(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

std::string error_text(const std::exception& e) { return error_text(std::string_view(e.what())); }

}  // namespace orvyne
