#include "service/tools/lower_case.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvyne::service::tools {

std::string lower_case(std::string_view utf8) {
    // The root locale gives the default mapping (no Turkish dotless i and
    // the like), whatever the machine's language is.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace orvyne::service::tools
