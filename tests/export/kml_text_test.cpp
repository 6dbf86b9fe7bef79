#include "export/kml/kml_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

std::string Printf6(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The coordinates must read exactly as "%.6f" prints them, rounding ties to even on the binary
// value, across every magnitude: tiny and subnormal values, ties, and both sides of the
// fast path's limit.
TEST(KmlText, FixedSixDecimalsMatchPrintf) {
    std::vector<double> values = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        1234567.5,
        126.978,
        37.5665,
        -179.9999995,
        89.1234564,
        0.0000005,
        0.0000015,
        0.0000004999999,
        1.0 / 128,
        3.0 / 128,
        5.0 / 128,
        -1.0 / 128,
        0.1,
        0.7,
        999999.9999995,
        8999999999999.999,
        9.0e12,
        9.0000001e12,
        -9.0e12,
        1.0e15,
        1.0e300,
        -1.7976931348623157e308,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::min(),
        4503599627370495.5,
        4503599627370496.0,
    };
    // Every binary exponent from 2^-30 to 2^50, with pseudo-random mantissas.
    uint64_t state = 12345;
    for (int exponent = -30; exponent <= 50; ++exponent) {
        for (int k = 0; k < 200; ++k) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double mantissa = 1.0 + static_cast<double>(state >> 12) * 0x1.0p-52;
            values.push_back(std::ldexp(k % 2 ? -mantissa : mantissa, exponent));
        }
    }
    // Exact ties at the seventh decimal: multiples of 2^-7 and 5 * 10^-7-ish binary neighbours.
    for (int k = -300; k <= 300; ++k) values.push_back(k / 128.0 + k);
    for (const double value : values) {
        SCOPED_TRACE(Printf6(value));
        std::string text;
        exporter::AppendFixed6(text, value);
        EXPECT_EQ(text, Printf6(value));
        std::string line;
        exporter::AppendCoordinatesLine(line, value, -value);
        EXPECT_EQ(line,
                  "<coordinates>" + Printf6(value) + "," + Printf6(-value) + "</coordinates>\r\n");
    }
}

}  // namespace
