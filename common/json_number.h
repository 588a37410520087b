// Numbers written the way the browser extension's own runtime (JavaScript)
// writes them, so that data passed through the service reads as the
// extension would print it: the shortest digits that read back as the same
// double, and JavaScript's choice between plain and exponent form (100,
// 0.000001, 1.5e-7, 1e+21; -0 as 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvyne {

// Appends `d` as JavaScript's Number to-string writes it. NaN and the
// infinities, which JSON cannot hold, are written as null.
void append_js_number(std::string& out, double d);

// What a number written by append_json_number stands for, for the rules
// that read values as true or false.
enum class NumberValue : std::uint8_t { zero, nonzero, null };

// Appends the JSON number `literal` (valid JSON number syntax) as the
// service writes numbers it passes on:
//   - an integer literal (no fraction, no exponent) keeps its digits exactly
//     as written, at any size: digits beyond what a double holds are the
//     user's data, and rounding them would change it (-0 is written 0);
//   - any other literal (1.0, 1e2, 1.5E-7) is read as the nearest double and
//     written as JavaScript writes it, so 1.0 is 1 and 1e2 is 100;
//   - a literal beyond the double range (1e400) is written null, as
//     JavaScript writes the infinity it reads it as; one too small for a
//     double (1e-400) is 0.
NumberValue append_json_number(std::string& out, std::string_view literal);

}  // namespace orvyne
