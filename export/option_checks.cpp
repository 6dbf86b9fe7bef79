/*
 * Turns option text into typed values, checks values against ranges, table fields and layer
 * positions, and words the errors. In the checks that return an optional string, nullopt means the
 * value passed; in ParseDouble and ResolveField it means failure. Parsers with an output parameter
 * write it only after the text has passed, so a refused option leaves the earlier setting alone.
 * Messages are built in layers: NotLongitudeLatitude gives the end of a sentence, which other
 * functions here complete.
 */
#include "export/option_checks.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <sstream>

#include "export/kml/balloon_writer.h"
#include "export/package/kmz_archive.h"
#include "export/plan/viewer_profiles.h"
#include "layers/types.h"

namespace exporter {

namespace {

// "0", "0.5", "100": a range limit as the user would type it.
std::string FormatLimit(double value) {
    // The shortest form of a double takes at most 24 characters, so the buffer suffices and ec
    // needs no test. to_chars adds no terminator, hence the string built up to end.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// The numbers shown are the zero-based positions ResolveField accepts in place of a name: fields
// NAME and POP give "fields: 0 NAME, 1 POP".
std::string ListChoices(const std::vector<TableField>& fields) {
    std::ostringstream text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text << (i == 0 ? "" : ", ") << i << " " << fields[i].name;
    }
    return fields.empty() ? std::string("the table has no fields") : "fields: " + text.str();
}

bool IsNumericKind(int kind) { return kind == FIELD_INTEGER || kind == FIELD_DOUBLE; }

}  // namespace

std::optional<double> ParseDouble(std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "5m" stops at the m and is refused, as are empty text, a
    // leading space and a leading plus. from_chars also reads "inf" and "nan", which the isfinite
    // test turns away. It ignores the locale, so the decimal sign is a point everywhere.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string ValueError(std::string_view option, std::string_view takes, std::string_view got) {
    return std::string(option) + " takes " + std::string(takes) + ", not '" + std::string(got) +
           "'";
}

std::optional<std::string> ParseColorValue(std::string_view text,
                                           std::optional<std::uint32_t>& color) {
    std::string_view hex = text;
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    std::uint32_t rgb = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16);
    // The length is tested apart from the parsing, as from_chars would accept "fff" and yield
    // 0x000FFF. Comparing end catches a bad digit later on, such as "12345g". "#FF8000" and
    // "FF8000" both give 0xFF8000.
    if (hex.size() != 6 || ec != std::errc() || end != hex.data() + hex.size()) {
        return ValueError("--color", "six hex digits RRGGBB", text);
    }
    color = rgb;
    return std::nullopt;
}

std::optional<std::string> ParseIconValue(std::string_view text, StyleRequest& styling) {
    if (text == "circle") {
        styling.icon = IconShape::Circle;
    } else if (text == "pin") {
        styling.icon = IconShape::Pin;
    } else if (text == "square") {
        styling.icon = IconShape::Square;
    } else if (text.find("://") != std::string_view::npos || text.ends_with(".png") ||
               text.ends_with(".PNG")) {
        // Reached by text containing "://", whatever its ending, or by a name ending in .png or
        // .PNG; the image itself is not looked at here. Choosing a keyword later changes icon but
        // leaves iconUrl as it was.
        styling.icon = IconShape::Url;
        styling.iconUrl = std::string(text);
    } else {
        return ValueError("--icon", "circle, pin, square or an image URL", text);
    }
    return std::nullopt;
}

std::optional<std::string> ParseRangedValue(std::string_view option, std::string_view text,
                                            double low, double high, bool lowOpen,
                                            std::optional<double>& value) {
    const auto number = ParseDouble(text);
    // The upper limit always belongs to the range; lowOpen leaves out only the lower one. From 0
    // to 1 with lowOpen, "1" passes and "0" is refused as not "a number above 0 up to 1". Text
    // that is no number gets the same message, and number is tested first so that an empty
    // optional is never read.
    const bool inRange = number && (lowOpen ? *number > low : *number >= low) && *number <= high;
    if (!inRange) {
        const std::string range =
            lowOpen ? "a number above " + FormatLimit(low) + " up to " + FormatLimit(high)
                    : "a number from " + FormatLimit(low) + " to " + FormatLimit(high);
        return ValueError(option, range, text);
    }
    value = number;
    return std::nullopt;
}

std::optional<std::string> CheckClassCount(int classes) {
    // The limits stand both in this test and in the message, so they have to change together.
    if (classes < 2 || classes > 20)
        return ValueError("--classes", "2 to 20", std::to_string(classes));
    return std::nullopt;
}

std::optional<std::string> CheckTileSize(int tileSize) {
    if (tileSize < 1 || tileSize > kMaxTileSize) {
        return ValueError("--tile-size", "1 to " + std::to_string(kMaxTileSize),
                          std::to_string(tileSize));
    }
    return std::nullopt;
}

std::optional<std::string> CheckNumericField(std::string_view option, std::string_view wanted,
                                             int kind) {
    if (IsNumericKind(kind)) return std::nullopt;
    return std::string(option) + " takes a numeric field; '" + std::string(wanted) + "' holds " +
           std::string(FieldKindName(kind));
}

std::optional<std::string> CheckClassedField(std::string_view wanted, int kind) {
    if (IsNumericKind(kind)) return std::nullopt;
    return "--classes and --breaks take a numeric --color-by field; '" + std::string(wanted) +
           "' holds " + std::string(FieldKindName(kind));
}

std::string NoFieldError(std::string_view wanted, const TableFields& table) {
    return "no field '" + std::string(wanted) + "' in '" + table.tablePath + "'; " +
           ListChoices(table.fields);
}

// Tries an exact name, then the name in any case, then a position, over the whole list each time.
// With fields "pop" and "POP", "POP" gives 1 by the exact match, while "Pop" gives 0, the first
// that fits. A field named "2" therefore wins over position 2.
std::optional<int> ResolveField(const std::vector<TableField>& fields, std::string_view wanted) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == wanted) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& name = fields[i].name;
        // Equal lengths are required first, since strncasecmp compares only wanted.size()
        // characters and would let "POP" match "POPULATION". The copy supplies the terminator a
        // string_view need not have.
        if (name.size() == wanted.size() &&
            strncasecmp(name.c_str(), std::string(wanted).c_str(), wanted.size()) == 0) {
            return static_cast<int>(i);
        }
    }
    int index = -1;
    const auto [ptr, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), index);
    if (ec == std::errc() && ptr == wanted.data() + wanted.size() && index >= 0 &&
        static_cast<std::size_t>(index) < fields.size()) {
        return index;
    }
    return std::nullopt;
}

std::optional<std::string> ResolveDescription(std::string_view text, const TableFields& table,
                                              std::optional<BalloonTemplate>& into) {
    std::string error;
    auto balloon = SplitBalloonTemplate(text, error);
    if (!balloon) return "--description: " + error;
    for (BalloonTemplate::Piece& piece : balloon->pieces) {
        // A piece with no name refers to no field and stays as it was split. Fields are filled in
        // on the local template, so one unknown name leaves into untouched.
        if (piece.name.empty()) continue;
        const auto field = ResolveField(table.fields, piece.name);
        if (!field) return "--description: " + NoFieldError(piece.name, table);
        piece.field = *field;
    }
    into = std::move(balloon);
    return std::nullopt;
}

std::optional<std::string> CheckRegionateOutput(std::string_view output) {
    if (IsKmzPath(output)) return std::nullopt;
    return "--regionate writes a .kmz archive of tiles; name the output OUTPUT.kmz";
}

std::optional<std::string> CheckRegionateViewer(ViewerTarget viewer) {
    const ViewerProfile& profile = ProfileFor(viewer);
    if (profile.networkLinks) return std::nullopt;
    return "--regionate writes tiles loaded through NetworkLinks, which " +
           std::string(profile.viewers) + " do not load by view; leave out --regionate (--for " +
           std::string(profile.name) + " writes what they show)";
}

// The phrase has no subject, so callers put the input's name or "it" before it: "is projected
// (NAME); add --to-wgs84". Kinds other than the two tested here give nullopt and count as usable.
std::optional<std::string> NotLongitudeLatitude(const InputPositions& positions) {
    if (positions.kind == PositionKind::Projected) {
        return "is projected" + (positions.crsName.empty() ? "" : " (" + positions.crsName + ")") +
               "; add --to-wgs84";
    }
    // This advice mentions the .prj because reprojection starts from its text; PrepareLayer skips
    // a layer that has none.
    if (positions.kind == PositionKind::OutOfRange) {
        return std::string(
            "holds coordinates outside -180..180, -90..90; add --to-wgs84 with a .prj beside it");
    }
    return std::nullopt;
}

std::optional<std::string> CheckRegionatePositions(std::string_view input,
                                                   const InputPositions& positions) {
    const auto why = NotLongitudeLatitude(positions);
    if (!why) return std::nullopt;
    return "--regionate needs longitude/latitude positions, and '" + std::string(input) + "' " +
           *why;
}

std::string CannotOpen(std::string_view path, std::string_view why) {
    return "cannot open '" + std::string(path) + "': " + std::string(why);
}

std::string NoTableError(const TableFields& table) {
    return "cannot open the table '" + table.tablePath + "': no readable .dbf beside the shapefile";
}

std::string NotReprojectedError(std::string_view input, std::string_view reason) {
    return "cannot reproject '" + std::string(input) + "' to WGS84: " + std::string(reason);
}

std::string NotAnArchiveError(std::string_view input, std::string_view why) {
    return "cannot read '" + std::string(input) + "' as a .zip archive (" + std::string(why) + ")";
}

std::string LayerSkipped(std::string_view name, std::string_view path, std::string_view why) {
    return "'" + std::string(name) + "' (" + std::string(path) +
           ") was skipped: " + std::string(why);
}

// Says "it" where CheckRegionatePositions quotes the input, because PrepareLayer stores this text
// in skipped without a name. LayerSkipped can put the name and path in front.
std::string LayerNotLongitudeLatitude(std::string_view why) {
    return "--regionate needs longitude/latitude positions, and it " + std::string(why);
}

std::string LayerNotReprojected(std::string_view reason) {
    return "cannot reproject it to WGS84: " + std::string(reason);
}

// Viewers ignore the altitude of placemarks clamped to the ground, so heights taken from a field
// would have no effect; Clamp then becomes Relative. Any other mode asked for is kept, and so is
// Clamp when no field gives heights.
AltitudeMode AltitudeFor(AltitudeMode asked, bool heightsFromField) {
    return heightsFromField && asked == AltitudeMode::Clamp ? AltitudeMode::Relative : asked;
}

}  // namespace exporter
