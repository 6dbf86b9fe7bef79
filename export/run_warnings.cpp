/*
 * Turns the fields of a finished run's ExportReport into user-facing English, without changing the
 * report or doing any I/O of its own. Failures go through LayerFailure, which falls back on
 * ShapeOpenReason and its switch over shapeError. Completed runs get RunWarnings, which adds
 * sentences for counts to the report's own warnings, plus a summary, a line on split parts and a
 * text per viewer warning. The functions share no state and can be called in any order once the
 * report is filled in.
 */
#include "export/run_warnings.h"

#include "export/plan/viewer_profiles.h"
#include "export/source/reprojector.h"

namespace exporter {

namespace {

// The coordinate guard's words: KML clients read positions as WGS84 longitude/latitude, so
// positions beyond its range almost always mean a projected source.
std::string ProjectedWarning(const std::optional<std::string>& wkt) {
    // The checks run from least to most known about the source, and this one must come first
    // because the next dereferences wkt.
    if (!wkt) {
        return "coordinates look projected, not longitude/latitude, and no .prj beside the "
               "shapefile says from what; KML clients will misplace them";
    }
    if (const auto name = CrsNameOf(*wkt)) {
        return "coordinates look projected (" + *name + "); use --to-wgs84";
    }
    // Reached only when the .prj gave no name; it separates PROJ being absent from PROJ being
    // present but unable to read the .prj.
    if (const auto why = WhyProjCannotBeLoaded()) {
        return "coordinates look projected, not longitude/latitude, and the .prj beside the "
               "shapefile cannot be read without PROJ (" +
               *why + "); KML clients will misplace them";
    }
    return "coordinates look projected, not longitude/latitude, and PROJ cannot read the .prj "
           "beside the shapefile; KML clients will misplace them";
}

}  // namespace

std::string ShapeOpenReason(const ExportReport& report) {
    switch (report.shapeError) {
        case ShapeOpenError::NotFound: return "no such file";
        case ShapeOpenError::BadExtension:
            return "not a shapefile (the name must end in .shp or .SHP)";
        case ShapeOpenError::MissingIndex: return "missing .shx index";
        case ShapeOpenError::Unreadable: return "unreadable or damaged shapefile header";
        case ShapeOpenError::UnsupportedType:
            return "unsupported shape type " + std::string(ShapeTypeName(report.shapeType));
        case ShapeOpenError::Damaged:
            return std::to_string(report.skippedRecords) +
                   " of its records cannot be read (damaged or cut short); --skip-failures "
                   "converts the others";
        case ShapeOpenError::OtherRecordType: {
            // refusedType must be set whenever shapeError is OtherRecordType, since it is
            // dereferenced unchecked.
            const RecordOfType& record = *report.refusedType;
            const std::string_view type = ShapeTypeName(record.shapeType);
            // A type without a name is shown by its number: record 7 of type 99, if that is
            // "unknown", gives "record 7 has an unknown shape type (99) in a ... file".
            const std::string what = type == "unknown" ? " has an unknown shape type (" +
                                                             std::to_string(record.shapeType) + ")"
                                                       : " is a " + std::string(type);
            return "record " + std::to_string(record.number) + what + " in a " +
                   std::string(ShapeTypeName(report.shapeType)) +
                   " file; --skip-failures converts the others";
        }
        case ShapeOpenError::ShortIndex: return "the .shx lists fewer records than the data holds";
        case ShapeOpenError::NotWalkable:
            return "damaged shapefile: without a usable .shx its records must follow one "
                   "another in the .shp, and they do not";
        // None leaves the switch for the general answer below. With no default label, a compiler
        // can warn when a new ShapeOpenError has no case here.
        case ShapeOpenError::None: break;
    }
    return "cannot be read";
}

std::string LayerFailure(const ExportReport& report) {
    // Only NotReprojected is told by the outcome; any other outcome is explained by shapeError, so
    // one that left it at None reads "cannot be read".
    return report.outcome == ExportOutcome::NotReprojected
               ? "PROJ cannot reproject any of its positions to WGS84"
               : ShapeOpenReason(report);
}

std::vector<std::string> RunWarnings(const ExportReport& report, bool reprojected,
                                     const std::optional<std::string>& wkt) {
    std::vector<std::string> warnings = report.warnings;
    if (!report.unreadableRecords.empty()) {
        std::string numbers;
        for (const int32_t number : report.unreadableRecords) {
            // The separator is chosen before the append, so records 3 and 8 give "3, 8" with no
            // leading comma.
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
        }
        warnings.push_back(std::to_string(report.unreadableRecords.size()) +
                           " unreadable records skipped (numbered from 0): " + numbers);
    }
    if (report.notReprojected > 0) {
        warnings.push_back(std::to_string(report.notReprojected) +
                           " records lie where PROJ cannot reproject them and were skipped");
    }
    // Once positions were reprojected, a projected source no longer explains those out of range,
    // and advising --to-wgs84 would be pointless.
    if (report.outOfRangePoints > 0 && !reprojected) warnings.push_back(ProjectedWarning(wkt));
    return warnings;
}

std::string ViewerWarningText(const ViewerWarning& warning) {
    const ViewerProfile& aimed = ProfileFor(warning.target);
    // The profile's texts are string_views, which need converting to std::string before + can join
    // them.
    return std::string(aimed.viewers) + " will not show all of it: " + warning.what + "; --for " +
           std::string(aimed.name) + " writes what it shows";
}

std::string SummaryLine(const ExportReport& report) {
    return std::to_string(report.placemarks) + " placemarks written, " +
           std::to_string(report.skippedRecords) + " records skipped, " +
           std::to_string(report.namesLeftOut) + " names left out, " +
           std::to_string(report.replacedBytes) + " bytes replaced; code page " + report.codePage +
           " (" + report.codePageSource + ")";
}

std::optional<std::string> PartsLine(const ExportReport& report) {
    // Also guards front() and back() below, which are undefined on an empty vector.
    if (report.parts.empty()) return std::nullopt;
    return "split into " + std::to_string(report.parts.size()) + " parts, from " +
           report.parts.front().path + " to " + report.parts.back().path + "; listed in " +
           report.partsIndex;
}

}  // namespace exporter
