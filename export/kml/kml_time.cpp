/*
 * Validates a date or time held as text and rewrites it in the form XML Schema takes. ParseKmlTime
 * trims blanks, then reads left to right and returns at the first length that makes a complete
 * year, month or day; a longer text hands its tail to ParseTimeOfDay. Each step relies on the
 * length checks before it, so their order matters.
 */
#include "export/kml/kml_time.h"

#include <cctype>

namespace exporter {

namespace {

// Demands exactly count digits at that position and returns false when the text is too short, so
// callers can probe past the end. After a false return, value may hold a partial number.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// month must already be 1 to 12, as it indexes the table. 2000 is a leap year by the 400 rule,
// 1900 isn't.
int DaysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string Pad(int value, int width) {
    std::string text = std::to_string(value);
    // The min keeps the subtraction from wrapping when the number is wider than width.
    return std::string(static_cast<std::size_t>(width) - std::min(text.size(), std::size_t(width)),
                       '0') +
           text;
}

// "hh:mm[:ss[.fff]]" then the zone, from at; appended to out as XML Schema wants it.
bool ParseTimeOfDay(std::string_view text, std::size_t at, std::string& out) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!Digits(text, at, 2, hour) || at + 2 >= text.size() || text[at + 2] != ':' ||
        !Digits(text, at + 3, 2, minute) || hour > 23 || minute > 59) {
        return false;
    }
    at += 5;
    std::string fraction;
    if (at < text.size() && text[at] == ':') {
        if (!Digits(text, at + 1, 2, second) || second > 59) return false;
        at += 3;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            std::size_t end = at + 1;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0)
                ++end;
            if (end == at + 1) return false;
            // A decimal comma becomes a point and the digits are kept as given: "12:30:05,25+0530"
            // ends as "T12:30:05.25+05:30".
            fraction = std::string(".").append(text.substr(at + 1, end - at - 1));
            at = end;
        }
    }
    // Seconds that weren't given come out as 00. out is already extended when a bad zone makes the
    // function return false, so the caller must discard it then.
    out.append("T").append(Pad(hour, 2)).append(":").append(Pad(minute, 2));
    out.append(":").append(Pad(second, 2)).append(fraction);
    const std::string_view zone = text.substr(at);
    if (zone.empty()) return true;
    if (zone == "Z") {
        out += "Z";
        return true;
    }
    int zoneHour = 0;
    int zoneMinute = 0;
    if ((zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, zoneHour) || zoneHour > 14) {
        return false;
    }
    // Zone minutes start at 3 in "+0530" and at 4 in "+05:30"; "+05" alone gets 00.
    std::size_t minutesAt = 3;
    if (zone.size() > 3 && zone[3] == ':') minutesAt = 4;
    if (zone.size() == 3) {
        zoneMinute = 0;
    } else if (!Digits(zone, minutesAt, 2, zoneMinute) || zone.size() != minutesAt + 2 ||
               zoneMinute > 59) {
        return false;
    }
    out += std::string(1, zone[0]) + Pad(zoneHour, 2) + ":" + Pad(zoneMinute, 2);
    return true;
}

}  // namespace

std::optional<std::string> ParseKmlTime(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int year = 0;
    int month = 0;
    int day = 0;
    if (!Digits(text, 0, 4, year)) return std::nullopt;
    // dBASE keeps dates as eight digits, no separators.
    if (text.size() == 8 && Digits(text, 4, 2, month) && Digits(text, 6, 2, day)) {
        if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return std::nullopt;
        return Pad(year, 4) + "-" + Pad(month, 2) + "-" + Pad(day, 2);
    }
    if (text.size() == 4) return std::string(text);
    // text[4] exists here: four digits were read and a length of 4 has returned.
    if (text[4] != '-' || !Digits(text, 5, 2, month) || month < 1 || month > 12) {
        return std::nullopt;
    }
    std::string out = Pad(year, 4) + "-" + Pad(month, 2);
    if (text.size() == 7) return out;
    if (text.size() < 10 || text[7] != '-' || !Digits(text, 8, 2, day) || day < 1 ||
        day > DaysIn(year, month)) {
        return std::nullopt;
    }
    out.append("-").append(Pad(day, 2));
    if (text.size() == 10) return out;
    if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
    if (!ParseTimeOfDay(text, 11, out)) return std::nullopt;
    return out;
}

}  // namespace exporter
