#include "cli/run.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/options.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "export/export_run.h"
#include "export/kml/balloon_writer.h"
#include "export/package/kmz_archive.h"
#include "export/source/input_positions.h"
#include "export/source/reprojector.h"
#include "export/source/table_fields.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

#ifndef ZORVANE_VERSION
#define ZORVANE_VERSION "0"
#endif

namespace cli {

namespace {

std::string ShapeOpenReason(const exporter::ExportReport& report) {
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
            const RecordOfType& record = *report.refusedType;
            const std::string_view type = ShapeTypeName(record.shapeType);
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
        case ShapeOpenError::None: break;
    }
    return "cannot be read";
}

std::string ErrnoText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

std::string ListChoices(const std::vector<exporter::TableField>& fields) {
    std::ostringstream text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text << (i == 0 ? "" : ", ") << i << " " << fields[i].name;
    }
    return fields.empty() ? std::string("the table has no fields") : "fields: " + text.str();
}

std::optional<int> ResolveField(const std::vector<exporter::TableField>& fields,
                                const std::string& wanted) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == wanted) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& name = fields[i].name;
        if (name.size() == wanted.size() &&
            strncasecmp(name.c_str(), wanted.c_str(), wanted.size()) == 0) {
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

// The coordinate guard's words: KML clients read positions as WGS84 longitude/latitude, so
// positions beyond its range almost always mean a projected source.
std::string ProjectedWarning(const std::string& shapePath) {
    const auto wkt = exporter::ReadPrjFor(shapePath);
    if (!wkt) {
        return "coordinates look projected, not longitude/latitude, and no .prj beside the "
               "shapefile says from what; KML clients will misplace them";
    }
    if (const auto name = exporter::CrsNameOf(*wkt)) {
        return "coordinates look projected (" + *name + "); use --to-wgs84";
    }
    return "coordinates look projected, not longitude/latitude, and PROJ cannot read the .prj "
           "beside the shapefile; KML clients will misplace them";
}

// What went wrong in a run that did not complete, in the words of one stderr line.
std::optional<std::string> FailureLine(const exporter::ExportReport& report,
                                       const exporter::ExportRequest& request) {
    const std::string& input = request.shapePath;
    switch (report.outcome) {
        case exporter::ExportOutcome::ShapeNotFound:
            return "cannot open '" + input + "': no such file or folder";
        case exporter::ExportOutcome::ShapeNotOpened:
            return "cannot open '" + input + "': " + ShapeOpenReason(report);
        case exporter::ExportOutcome::KmlNotAccessed:
            return "cannot create '" + request.kmlPath + "': " + ErrnoText(report.outputErrno);
        case exporter::ExportOutcome::KmlNotWritten: {
            std::string line =
                "cannot write '" + request.kmlPath + "': " + ErrnoText(report.outputErrno);
            // Only a file we replace by rename is guaranteed untouched; a pipe or device may
            // have received part of the document.
            if (request.kmlPath != "-" &&
                (platform::IsRegularFile(request.kmlPath) || !platform::Exists(request.kmlPath))) {
                line += "; the file was left as it was";
            }
            return line;
        }
        case exporter::ExportOutcome::NotReprojected:
            return "cannot reproject '" + input + "' to WGS84: PROJ cannot transform any position";
        case exporter::ExportOutcome::KmlIsInput:
            if (report.clashingOutput == "-") {
                return "will not write to standard output: it is open on the input '" +
                       report.clashingInput + "'; nothing was written";
            }
            return "will not write '" + report.clashingOutput + "': it is the input '" +
                   report.clashingInput +
                   (report.clashingOutput == report.clashingInput ? "'" : "' under another name") +
                   "; nothing was written";
        case exporter::ExportOutcome::Completed: break;
    }
    return std::nullopt;
}

// Every failed run ends with this one line naming the file and the reason.
int Failure(std::ostream& err, std::string_view line) {
    err << kProgram << ": " << line << "\n";
    return 1;
}

int UsageFailure(std::ostream& err, std::string_view message) {
    err << "error: " << message << "\n" << kUsage;
    return 2;
}

std::string NoField(const std::string& wanted, const exporter::TableFields& table) {
    return "no field '" + wanted + "' in '" + table.tablePath + "'; " + ListChoices(table.fields);
}

// Resolves the fields the style, balloon, time and folder options name into the request;
// the usage error when one names no field or a field of the wrong kind.
std::optional<std::string> ResolvePresentation(const ConvertOptions& options,
                                               const exporter::TableFields& table,
                                               exporter::ExportRequest& request) {
    const auto resolve = [&](const std::optional<std::string>& wanted,
                             std::optional<int>& into) -> std::optional<std::string> {
        if (!wanted) return std::nullopt;
        into = ResolveField(table.fields, *wanted);
        if (!into) return NoField(*wanted, table);
        return std::nullopt;
    };
    if (auto e = resolve(options.colorBy, request.styling.colorField)) return e;
    if (options.classesGiven) {
        const int kind = table.fields[static_cast<std::size_t>(*request.styling.colorField)].kind;
        if (kind != FIELD_INTEGER && kind != FIELD_DOUBLE) {
            return "--classes and --breaks take a numeric --color-by field; '" + *options.colorBy +
                   "' holds " + std::string(exporter::FieldKindName(kind));
        }
    }
    if (auto e = resolve(options.time, request.time.when)) return e;
    if (auto e = resolve(options.timeFrom, request.time.begin)) return e;
    if (auto e = resolve(options.timeTo, request.time.end)) return e;
    if (auto e = resolve(options.folderBy, request.folderField)) return e;
    if (options.description) {
        std::string error;
        auto balloon = exporter::SplitBalloonTemplate(*options.description, error);
        if (!balloon) return "--description: " + error;
        for (exporter::BalloonTemplate::Piece& piece : balloon->pieces) {
            if (piece.name.empty()) continue;
            const auto field = ResolveField(table.fields, piece.name);
            if (!field) return "--description: " + NoField(piece.name, table);
            piece.field = *field;
        }
        request.description = std::move(balloon);
    }
    return std::nullopt;
}

}  // namespace

int RunConvert(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    ConvertOptions options;
    if (const auto error = ParseOptions(args, options)) return UsageFailure(err, error->message);
    if (options.help) {
        out << HelpText();
        return 0;
    }
    if (options.version) {
        out << kProgram << " " << ZORVANE_VERSION << "\n";
        return 0;
    }
    const std::size_t wantedPositional = options.listFields ? 1 : 2;
    if (options.positional.size() != wantedPositional) {
        return UsageFailure(err, options.listFields ? "--list-fields takes one INPUT.shp"
                                                    : "expected INPUT.shp and OUTPUT.kml");
    }
    if (options.encoding && !platform::NormalizeCodePageName(*options.encoding)) {
        return UsageFailure(err, "unknown code page '" + *options.encoding +
                                     "'; use a name such as UTF-8, CP949, CP1252, ISO-8859-1 or "
                                     "any name 'iconv -l' lists");
    }

    const std::string& input = options.positional[0];
    exporter::ExportRequest request;
    request.shapePath = input;
    request.codePage = options.encoding.value_or("");

    if (!platform::Exists(input)) {
        return Failure(err, "cannot open '" + input + "': no such file or folder");
    }
    const bool wantsFields = options.label || options.height || options.colorBy ||
                             options.description || options.time || options.timeFrom ||
                             options.timeTo || options.folderBy || options.rank;
    if (options.styling.palette.size() > 0 && !options.colorBy) {
        return UsageFailure(err, "--palette needs --color-by");
    }
    if (options.classesGiven && !options.colorBy) {
        return UsageFailure(err, "--classes and --breaks need --color-by");
    }
    const bool builtInIcon = options.styling.icon != exporter::IconShape::Default &&
                             options.styling.icon != exporter::IconShape::Url;
    if (builtInIcon && options.positional[1] == "-") {
        return UsageFailure(err,
                            "--icon circle, pin and square need a file to write beside, not "
                            "standard output");
    }
    if (!options.regionate && (options.tileSize || options.rank)) {
        return UsageFailure(err, std::string(options.tileSize ? "--tile-size" : "--rank") +
                                     " sizes and orders the tiles of --regionate, which is not "
                                     "given");
    }
    if (options.regionate && !options.listFields) {
        if (!exporter::IsKmzPath(options.positional[1])) {
            return UsageFailure(err,
                                "--regionate writes a .kmz archive of tiles; name the output "
                                "OUTPUT.kmz");
        }
        if (!options.toWgs84) {
            const exporter::InputPositions positions = exporter::CheckPositions(input);
            if (positions.kind == exporter::PositionKind::Projected) {
                return UsageFailure(
                    err, "--regionate needs longitude/latitude positions, and '" + input +
                             "' is projected" +
                             (positions.crsName.empty() ? "" : " (" + positions.crsName + ")") +
                             "; add --to-wgs84");
            }
            if (positions.kind == exporter::PositionKind::OutOfRange) {
                return UsageFailure(err, "--regionate needs longitude/latitude positions, and '" +
                                             input +
                                             "' holds coordinates outside -180..180, -90..90; "
                                             "add --to-wgs84 with a .prj beside it");
            }
        }
    }
    if (options.regionate && options.folderBy) {
        return UsageFailure(err,
                            "--folder-by and --regionate both arrange the placemarks; give one");
    }
    if (options.listFields || wantsFields) {
        const exporter::TableFields table = exporter::ListTableFields(input, request.codePage);
        if (!table.opened) {
            const int code = Failure(err, "cannot open the table '" + table.tablePath +
                                              "': no readable .dbf beside the shapefile");
            return options.listFields ? code : 2;
        }
        if (options.listFields) {
            for (std::size_t i = 0; i < table.fields.size(); ++i) {
                out << i << "\t" << table.fields[i].name << "\t"
                    << exporter::FieldKindName(table.fields[i].kind) << "\n";
            }
            return 0;
        }
        // The run reads the table with the code page its fields were named in.
        request.chosenCodePage = table.codePage;
        if (options.label) {
            const auto field = ResolveField(table.fields, *options.label);
            if (!field) {
                return UsageFailure(err, "no field '" + *options.label + "' in '" +
                                             table.tablePath + "'; " + ListChoices(table.fields));
            }
            request.fieldPosition = field;
            request.useLabel = true;
        }
        // --height and --rank each take a numeric field.
        for (const auto& [name, wanted, target] :
             {std::tuple{"--height", &options.height, &request.heightField},
              std::tuple{"--rank", &options.rank, &request.rankField}}) {
            if (!*wanted) continue;
            const auto field = ResolveField(table.fields, **wanted);
            if (!field) {
                return UsageFailure(err, "no field '" + **wanted + "' in '" + table.tablePath +
                                             "'; " + ListChoices(table.fields));
            }
            const int kind = table.fields[static_cast<std::size_t>(*field)].kind;
            if (kind != FIELD_INTEGER && kind != FIELD_DOUBLE) {
                return UsageFailure(err, std::string(name) + " takes a numeric field; '" +
                                             **wanted + "' holds " +
                                             std::string(exporter::FieldKindName(kind)));
            }
            *target = field;
        }
        if (const auto usage = ResolvePresentation(options, table, request)) {
            return UsageFailure(err, *usage);
        }
    }
    request.kmlPath = options.positional[1];
    request.writeAttributes = options.attributes;
    request.labelPlacement = options.labelPlacement;
    request.kmzByExtension = true;
    request.walkWithoutIndex = true;
    request.everyShapeType = true;
    request.otherRecordTypes = true;
    request.skipFailures = options.skipFailures;
    request.geometry = options.geometry;
    request.style = options.style;
    const std::optional<int> colorField = request.styling.colorField;
    request.styling = options.styling;
    request.styling.colorField = colorField;
    request.regionate = options.regionate;
    request.tileSize = static_cast<std::uint32_t>(options.tileSize.value_or(1000));

    // Archives are dated by SOURCE_DATE_EPOCH when it is set, as reproducible builds expect.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
        epoch != nullptr && exporter::IsKmzPath(request.kmlPath)) {
        const std::string_view text(epoch);
        std::int64_t seconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec != std::errc() || end != text.data() + text.size() || seconds < 0) {
            return UsageFailure(err, "SOURCE_DATE_EPOCH holds '" + std::string(text) +
                                         "', not a number of seconds since 1970");
        }
        request.archiveTime = seconds;
    }

    std::unique_ptr<exporter::CReprojector> reprojector;
    if (options.toWgs84) {
        const auto wkt = exporter::ReadPrjFor(input);
        std::string reason = "no readable .prj beside the shapefile names its coordinate system";
        if (wkt) reprojector = exporter::CReprojector::Create(*wkt, reason);
        if (!reprojector) {
            return Failure(err, "cannot reproject '" + input + "' to WGS84: " + reason);
        }
        request.reprojector = reprojector.get();
    }

    const bool showProgress = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    std::unique_ptr<CProgressBar> progress;
    if (showProgress) progress = std::make_unique<CProgressBar>(err, platform::FileName(input));
    const exporter::ExportReport report = exporter::RunExport(request, progress.get());
    if (progress) progress->Finish();

    if (const auto line = FailureLine(report, request)) return Failure(err, *line);
    if (!options.quiet) {
        std::vector<std::string> warnings = report.warnings;
        if (!report.unreadableRecords.empty()) {
            std::string numbers;
            for (const int32_t number : report.unreadableRecords) {
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
            }
            warnings.push_back(std::to_string(report.unreadableRecords.size()) +
                               " unreadable records skipped (numbered from 0): " + numbers);
        }
        if (report.notReprojected > 0) {
            warnings.push_back(std::to_string(report.notReprojected) +
                               " records lie where PROJ cannot reproject them and were skipped");
        }
        if (report.outOfRangePoints > 0 && !reprojector) {
            warnings.push_back(ProjectedWarning(input));
        }
        const bool presentation = options.styling.Any() || options.colorBy || options.description ||
                                  options.time || options.timeFrom || options.timeTo ||
                                  options.folderBy;
        const bool numbers = options.height || options.colorBy || options.folderBy || options.rank;
        PrintReport(report, warnings, options.jsonReport, err,
                    options.geometry != exporter::GeometryMode::Pins, presentation,
                    options.regionate, numbers);
    }
    return 0;
}

}  // namespace cli
