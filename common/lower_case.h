// Locale-independent Unicode default lower-casing (full case mapping, so
// "ÄRGER" gives "ärger", "İ" gives "i" + U+0307 and a final capital sigma
// becomes "ς"), the same on every machine whatever its language settings: the
// result of JavaScript's String.prototype.toLowerCase for the Unicode version of
// the built-in tables (lower_case_table.inc, made by
// scripts/make-lower-case-table.mjs). No system library is asked.
#pragma once

#include <string>
#include <string_view>

namespace orvyne {

// `utf8` lower-cased, as UTF-8. Each maximal ill-formed part of a sequence
// becomes one U+FFFD, as browsers decode it.
std::string lower_case(std::string_view utf8);

}  // namespace orvyne
