// How a relaying instance made its /update body before it read frames as
// they arrive: the whole payload parsed into a DOM, the data written again.
// Kept as the reference that the body written from the frame's bytes is
// compared with. The DOM keeps each number's literal, and the data is
// written with the service's number rule (common/json_number.h), so that the
// reference is the structure (names given twice, escapes, refusals) and
// the rule stays the one the primary writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvyne::service::reference {

struct DomRelay {
    bool refused = false;             // the payload was a bad message
    std::optional<std::string> body;  // what was posted; none for a message that is no tree message
    std::string browserId, browserBrand;
};

DomRelay relay_through_dom(std::string_view payload);

}  // namespace orvyne::service::reference
