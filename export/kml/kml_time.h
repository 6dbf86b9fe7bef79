#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace exporter {

// A date or time from an attribute value as the text of a KML <when>, <begin> or <end>: a
// dBASE date (YYYYMMDD), or ISO 8601 as a year (YYYY), a month (YYYY-MM), a day (YYYY-MM-DD)
// or a day and time (YYYY-MM-DDThh:mm[:ss[.fff]], a blank allowed for the T, then Z, +hh:mm or
// nothing). None when the text is none of these or names no real day or time.
[[nodiscard]] std::optional<std::string> ParseKmlTime(std::string_view text);

}  // namespace exporter
