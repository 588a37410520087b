// Locale-independent Unicode default lower-casing (full case mapping, so
// "ÄRGER" gives "ärger" and a final capital sigma becomes "ς"), the same on
// every machine whatever its language settings. The same result as
// JavaScript's String.prototype.toLowerCase, from tables built into the program
// (lower_case_table.inc), so no system library is asked.
#pragma once

#include <string>
#include <string_view>

namespace orvyne::service::tools {

// `utf8` lower-cased, as UTF-8. Ill-formed sequences become U+FFFD.
std::string lower_case(std::string_view utf8);

}  // namespace orvyne::service::tools
