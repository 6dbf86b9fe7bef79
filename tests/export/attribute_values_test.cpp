/*
 * Checks how text from a dBASE column is turned into a number, and how text that cannot be is
 * tallied. One test compares ReadNumber's optional result with a table of inputs; the other feeds
 * a mixed column to a single UnreadableNumbers and then looks at its running totals.
 */
#include "export/source/attribute_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ReadNumber, TakesDbaseNumbersWithSignAndExponentAndNothingElse) {
    struct Case {
        const char* value;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"12", 12.0},
        {"-3.5", -3.5},
        {"1e3", 1000.0},
        {" 7 ", 7.0},
        {"+5", 5.0},
        {"5.", 5.0},
        {".5", 0.5},
        {"-.25", -0.25},
        {"2.5E-2", 0.025},
        {"1e+2", 100.0},
        {"0000012.50", 12.5},
        {"-0", 0.0},
        // A decimal comma and thousands separators: "1,500" could mean either.
        {"1,5", std::nullopt},
        {"1,500", std::nullopt},
        {"1 000", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"12 m", std::nullopt},
        {"1.2.3", std::nullopt},
        {"*****", std::nullopt},  // dBASE's mark of a number too wide for its field
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"1e400", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.value + "'");
        // Comparing optionals checks both sides at once: nullopt equals only nullopt, and two
        // numbers must match exactly. "-0" passes against 0.0 because the two zeros compare equal.
        EXPECT_EQ(exporter::ReadNumber(c.value), c.number);
    }
}

TEST(UnreadableNumbers, CountsValuesThatAreNeitherBlankNorANumberAndKeepsTheFirst) {
    exporter::UnreadableNumbers unreadable;
    for (const char* value : {"12", "", "  ", "1,5", "-3.5", "abc", "7"}) {
        unreadable.Check(value, 2);
    }
    // A hit from another field raises the count to 3 ("1,5", "abc", " x ") but must leave first
    // and firstField at "1,5" and 2.
    unreadable.Check(" x ", 4);
    EXPECT_EQ(unreadable.count, 3);
    EXPECT_EQ(unreadable.first, "1,5");
    EXPECT_EQ(unreadable.firstField, 2);
}

}  // namespace
