/*
 * Tests the two number writers against JavaScript's number printing. append_json_number rewrites a
 * JSON literal after whatever the string already holds and reports whether the value is zero,
 * nonzero or out of range. append_js_number writes a double. Literals with a fraction or exponent
 * are rounded to the nearest double before printing, while plain integer literals keep every
 * digit. Values beyond the double range, and NaN, print as null.
 */
#include "common/json_number.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvyne {
namespace {

// Every literal as the extension's runtime would print what it reads, except
// that integer literals keep all their digits.
TEST(JsonNumber, LiteralsAreWrittenAsJavaScriptPrintsThem) {
    // The expectations show JavaScript's switch of form: plain decimals from 1e-6 up to just below
    // 1e21, and exponent form outside that range with an explicit plus sign on positive exponents,
    // so 1e20 prints in full but 1e21 becomes 1e+21.
    struct Case {
        const char* literal;
        const char* written;
        // zero also covers negative zero and underflow such as 1e-400, and null marks overflow
        // such as 1.8e308.
        NumberValue value;
    } cases[] = {
        {"0", "0", NumberValue::zero},
        {"-0", "0", NumberValue::zero},
        {"-0.0", "0", NumberValue::zero},
        {"0e5", "0", NumberValue::zero},
        {"1e-400", "0", NumberValue::zero},
        {"7", "7", NumberValue::nonzero},
        {"-42", "-42", NumberValue::nonzero},
        {"100", "100", NumberValue::nonzero},
        {"1E2", "100", NumberValue::nonzero},
        {"100.0", "100", NumberValue::nonzero},
        {"1.0", "1", NumberValue::nonzero},
        {"1.50", "1.5", NumberValue::nonzero},
        {"-1.5E+3", "-1500", NumberValue::nonzero},
        {"0.1", "0.1", NumberValue::nonzero},
        {"1e-6", "0.000001", NumberValue::nonzero},
        {"0.000001", "0.000001", NumberValue::nonzero},
        {"2.5e-5", "0.000025", NumberValue::nonzero},
        {"1e-7", "1e-7", NumberValue::nonzero},
        {"1.5e-7", "1.5e-7", NumberValue::nonzero},
        {"123e-20", "1.23e-18", NumberValue::nonzero},
        {"5e-324", "5e-324", NumberValue::nonzero},
        {"123456789.125", "123456789.125", NumberValue::nonzero},
        {"1e20", "100000000000000000000", NumberValue::nonzero},
        {"1e21", "1e+21", NumberValue::nonzero},
        {"999999999999999999999.0", "1e+21", NumberValue::nonzero},
        {"1.23e22", "1.23e+22", NumberValue::nonzero},
        {"1.7976931348623157e308", "1.7976931348623157e+308", NumberValue::nonzero},
        {"1.0000000000000001", "1", NumberValue::nonzero},
        {"12345678901234567890.0", "12345678901234567000", NumberValue::nonzero},
        // Integer literals keep their digits beyond 2^53 and beyond 64 bits.
        {"9007199254740993", "9007199254740993", NumberValue::nonzero},
        {"12345678901234567890", "12345678901234567890", NumberValue::nonzero},
        {"-123456789012345678901234567890", "-123456789012345678901234567890", NumberValue::nonzero},
        // Beyond the double range: null, as JavaScript prints Infinity.
        {"1e400", "null", NumberValue::null},
        {"-1e400", "null", NumberValue::null},
        {"1.8e308", "null", NumberValue::null},
    };
    // out starts as "[" so the check also proves the writer appends and leaves earlier text
    // intact.
    for (const auto& c : cases) {
        std::string out = "[";
        EXPECT_EQ(append_json_number(out, c.literal), c.value) << c.literal;
        EXPECT_EQ(out, std::string("[") + c.written) << c.literal;
    }
}

TEST(JsonNumber, DoublesAreWrittenAsJavaScriptPrintsThem) {
    struct Case {
        double value;
        const char* written;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1e+21"},
        {-1e-7, "-1e-7"},
        {123e-8, "0.00000123"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    // This writer starts from an empty string, and here infinity and NaN both come out as null.
    for (const auto& c : cases) {
        std::string out;
        append_js_number(out, c.value);
        EXPECT_EQ(out, c.written);
    }
}

}  // namespace
}  // namespace orvyne
