#include "export/source/attribute_values.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "layers/attr_record.h"

namespace exporter {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The count of digits from at on, moving at past them.
std::size_t SkipDigits(std::string_view text, std::size_t& at) {
    const std::size_t from = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at - from;
}

// Whether text is exactly a sign, digits, a point and an exponent as ReadNumber allows:
// from_chars alone would also take "inf", "nan" and "1e", and stop quietly at a comma.
bool HasNumberForm(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t digits = SkipDigits(text, at);
    if (at < text.size() && text[at] == '.') {
        ++at;
        digits += SkipDigits(text, at);
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (SkipDigits(text, at) == 0) return false;
    }
    return at == text.size();
}

}  // namespace

std::optional<double> ReadNumber(std::string_view value) {
    const std::string_view text = WithoutBlanks(value);
    if (!HasNumberForm(text)) return std::nullopt;
    // from_chars reads a minus sign but no plus sign.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    double number = 0.0;
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last || !std::isfinite(number)) return std::nullopt;
    return number;
}

std::string_view WithoutBlanks(std::string_view value) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value;
}

bool IsBlankValue(std::string_view value) { return WithoutBlanks(value).empty(); }

std::optional<double> NumberIn(const CAttrRecord* record, std::optional<int> field) {
    if (record == nullptr || !field || *field < 0 || *field >= record->GetValueCount()) {
        return std::nullopt;
    }
    return ReadNumber(record->GetValue(*field));
}

void UnreadableNumbers::Check(std::string_view value, int field) {
    if (IsBlankValue(value) || ReadNumber(value)) return;
    if (count++ == 0) {
        first = std::string(WithoutBlanks(value));
        firstField = field;
    }
}

}  // namespace exporter
