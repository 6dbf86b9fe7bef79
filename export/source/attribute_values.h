#pragma once

#include <optional>
#include <string>
#include <string_view>

class CAttrRecord;

namespace exporter {

// The number an attribute value holds, read alike by every option that takes one (heights,
// classes and breaks, folder order, ranks, dBASE dates in their numeric fields). Blanks around
// the value are ignored. A number is an optional sign, digits with at most one '.' as the
// decimal point (digits on at least one side of it), and an optional exponent (e or E, a sign,
// digits): what dBASE numeric fields hold, with the exponents some writers use. Anything else
// is no number: a decimal comma ("1,5" is as likely one and a half as fifteen, and "1,500"
// fifteen hundred), thousands separators, dBASE's overflow stars, units, infinities, NaN,
// hexadecimal, and magnitudes beyond a double.
[[nodiscard]] std::optional<double> ReadNumber(std::string_view value);

// The value without the blanks dBASE pads it with on either side.
[[nodiscard]] std::string_view WithoutBlanks(std::string_view value);

// True for a value that holds nothing but blanks: no value at all, never an unreadable one.
[[nodiscard]] bool IsBlankValue(std::string_view value);

// The number in a field of the record; none without a row, a value or a number.
[[nodiscard]] std::optional<double> NumberIn(const CAttrRecord* record, std::optional<int> field);

// The values that should hold a number and do not (blanks are no such value): how many, and
// the first as the table has it with its field, for the run's one warning.
struct UnreadableNumbers {
    int count = 0;
    std::string first;
    int firstField = -1;

    // Counts value when it is neither blank nor a number.
    void Check(std::string_view value, int field);
};

}  // namespace exporter
