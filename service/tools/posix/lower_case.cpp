#include "service/tools/lower_case.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvyne::service::tools {

std::string lower_case(std::string_view utf8) {
    // Plain ASCII text lower-cases the same under the full Unicode mapping,
    // and most titles and every URL are plain ASCII: skip the conversion.
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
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
