#include "common/json_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace orvyne {

void append_js_number(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    if (d == 0) {
        out.push_back('0');
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char buf[40];
    const auto written = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[24];
    int k = 0;
    for (; p < written.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), written.ptr, exponent);
    // The value is 0.digits × 10^n, n as JavaScript's algorithm names it.
    const int n = exponent + 1;
    const std::string_view s(digits, static_cast<std::size_t>(k));
    if (k <= n && n <= 21) {
        out.append(s).append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(s.substr(0, static_cast<std::size_t>(n))).push_back('.');
        out.append(s.substr(static_cast<std::size_t>(n)));
    } else if (-6 < n && n <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-n), '0').append(s);
    } else {
        out.push_back(s[0]);
        if (k > 1) out.append(".").append(s.substr(1));
        out.append(n - 1 < 0 ? "e-" : "e+");
        char e[8];
        out.append(e, std::to_chars(e, e + sizeof e, std::abs(n - 1)).ptr);
    }
}

NumberValue append_json_number(std::string& out, std::string_view literal) {
    if (literal.find_first_of(".eE") == std::string_view::npos) {
        if (literal == "0" || literal == "-0") {
            out.push_back('0');
            return NumberValue::zero;
        }
        out.append(literal);
        return NumberValue::nonzero;
    }
    double d = 0;
    const auto read = std::from_chars(literal.data(), literal.data() + literal.size(), d);
    if (read.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the C library says which
        // (infinity or the nearest tiny value or zero). Rare enough for a copy.
        const std::string copy(literal);
        d = std::strtod(copy.c_str(), nullptr);
    }
    if (!std::isfinite(d)) {
        out.append("null");
        return NumberValue::null;
    }
    append_js_number(out, d);
    return d == 0 ? NumberValue::zero : NumberValue::nonzero;
}

}  // namespace orvyne
