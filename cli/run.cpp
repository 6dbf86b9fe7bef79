#include "cli/run.h"

#include <unistd.h>

#include <algorithm>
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
#include "export/plan/viewer_profiles.h"
#include "export/source/input_positions.h"
#include "export/source/reprojector.h"
#include "export/source/table_fields.h"
#include "layers/input_layers.h"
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
std::string ProjectedWarning(const std::optional<std::string>& wkt) {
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

// The warnings of a run over a shapefile that its report states only as counts.
std::vector<std::string> RunWarnings(const exporter::ExportReport& report, bool reprojected,
                                     const std::optional<std::string>& wkt) {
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
    if (report.outOfRangePoints > 0 && !reprojected) warnings.push_back(ProjectedWarning(wkt));
    return warnings;
}

// Sets what every layer shares from the options; a usage error's exit code when one is wrong.
std::optional<int> ApplySharedOptions(const ConvertOptions& options,
                                      exporter::ExportRequest& request, std::ostream& err) {
    request.kmlPath = options.positional.back();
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
    request.viewer = options.viewer;
    request.simplifyTolerance = options.simplify.value_or(0.0);
    request.simplifyInPixels = options.simplifyInPixels;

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
    return std::nullopt;
}

void PrintRun(const ConvertOptions& options, const exporter::ExportReport& report,
              std::vector<std::string> warnings, std::ostream& err) {
    if (options.positional.back() == "-" && (options.colorBy || options.styling.color) &&
        options.styling.icon == exporter::IconShape::Default) {
        // No drawn icon can go with a document on standard output.
        warnings.push_back(
            "the colours tint the viewer's default icon (a yellow pushpin in most), so "
            "points may show other colours than the classes; write to a file, or give "
            "--icon, for icons in the classes' own colours");
    }
    // JSON gives them as the viewers object instead.
    for (const exporter::ViewerWarning& viewer : report.viewerWarnings) {
        if (options.jsonReport) break;
        const exporter::ViewerProfile& aimed = exporter::ProfileFor(viewer.target);
        warnings.push_back(std::string(aimed.viewers) + " will not show all of it: " + viewer.what +
                           "; --for " + std::string(aimed.name) + " writes what it shows");
    }
    PrintReport(report, warnings, options.jsonReport, err,
                options.geometry != exporter::GeometryMode::Pins, options.presents,
                options.regionate, options.readsNumbers, options.simplify.has_value());
}

// Why a shapefile's positions cannot be tiled as they are, ending in what to add; none when
// they are longitude/latitude.
std::optional<std::string> NotLongitudeLatitude(const exporter::InputPositions& positions) {
    if (positions.kind == exporter::PositionKind::Projected) {
        return "is projected" + (positions.crsName.empty() ? "" : " (" + positions.crsName + ")") +
               "; add --to-wgs84";
    }
    if (positions.kind == exporter::PositionKind::OutOfRange) {
        return std::string(
            "holds coordinates outside -180..180, -90..90; add --to-wgs84 with a .prj beside it");
    }
    return std::nullopt;
}

// One shapefile: the input itself (source none: the files beside it), or the only one a
// folder or archive holds. notes are warnings about the inputs, printed with the run's.
int ConvertOne(const ConvertOptions& options, const std::string& input,
               const std::shared_ptr<const CShapefileSource>& source,
               const std::vector<std::string>& notes, std::ostream& out, std::ostream& err) {
    exporter::ExportRequest request;
    request.shapePath = input;
    request.source = source;
    request.codePage = options.encoding.value_or("");

    if (!source && !platform::Exists(input)) {
        return Failure(err, "cannot open '" + input + "': no such file or folder");
    }
    if (options.regionate && !options.listFields && !options.toWgs84) {
        const exporter::InputPositions positions =
            source ? exporter::CheckPositions(source) : exporter::CheckPositions(input);
        if (const auto why = NotLongitudeLatitude(positions)) {
            return UsageFailure(
                err, "--regionate needs longitude/latitude positions, and '" + input + "' " + *why);
        }
    }
    if (options.listFields || options.readsTable) {
        const exporter::TableFields table =
            source ? exporter::ListTableFields(source, request.codePage)
                   : exporter::ListTableFields(input, request.codePage);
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
    if (const auto code = ApplySharedOptions(options, request, err)) return *code;

    const std::optional<std::string> wkt =
        source ? exporter::ReadPrj(*source) : exporter::ReadPrjFor(input);
    std::unique_ptr<exporter::CReprojector> reprojector;
    if (options.toWgs84) {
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
        std::vector<std::string> warnings = notes;
        const std::vector<std::string> own = RunWarnings(report, reprojector != nullptr, wkt);
        warnings.insert(warnings.end(), own.begin(), own.end());
        PrintRun(options, report, warnings, err);
    }
    return 0;
}

// One shapefile found among many inputs, as the report names it.
struct FoundLayer {
    layers::InputLayer layer;
    std::string name;                      // its Folder's name
    std::vector<std::string> warnings;     // met before the run
    std::optional<std::string> skipped;    // why it is not converted
    std::optional<std::size_t> requested;  // its place in the request's layers
    std::optional<std::string> wkt;
    std::unique_ptr<exporter::CReprojector> reprojector;
};

// Names each layer after its shapefile, or after its path in its folder or archive where
// names repeat (and after its input too where even those do).
void NameLayers(std::vector<FoundLayer>& found) {
    const auto repeats = [&found](const std::string& name) {
        return std::count_if(found.begin(), found.end(),
                             [&](const FoundLayer& other) { return other.name == name; }) > 1;
    };
    for (FoundLayer& one : found) one.name = one.layer.name;
    std::vector<bool> repeated;
    for (const FoundLayer& one : found) repeated.push_back(repeats(one.name));
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!repeated[i]) continue;
        const std::string& path = found[i].layer.path;
        found[i].name = path.substr(0, path.size() - platform::SplitPath(path).extension.size());
    }
    for (std::size_t i = 0; i < found.size(); ++i)
        repeated[i] = repeated[i] && repeats(found[i].name);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (repeated[i]) found[i].name = found[i].layer.input + ": " + found[i].name;
    }
}

// Resolves the fields the options name against one layer's table; a field the layer lacks is
// left out for it, with one warning naming the layer.
void ResolveLayerFields(const ConvertOptions& options, const std::string& name,
                        const exporter::TableFields& table, exporter::LayerRequest& layer,
                        std::vector<std::string>& warnings) {
    const auto leftOut = [&](std::string_view option, const std::string& why) {
        warnings.push_back("'" + name + "': " + why + "; " + std::string(option) +
                           " is left out for this layer");
    };
    const auto lookUp = [&](std::string_view option,
                            const std::optional<std::string>& wanted) -> std::optional<int> {
        if (!wanted) return std::nullopt;
        if (!table.opened) {
            leftOut(option, "no readable .dbf");
            return std::nullopt;
        }
        const auto field = ResolveField(table.fields, *wanted);
        if (!field) leftOut(option, "no field '" + *wanted + "'");
        return field;
    };
    const auto numeric = [&](std::string_view option,
                             const std::optional<std::string>& wanted) -> std::optional<int> {
        const auto field = lookUp(option, wanted);
        if (!field) return std::nullopt;
        const int kind = table.fields[static_cast<std::size_t>(*field)].kind;
        if (kind != FIELD_INTEGER && kind != FIELD_DOUBLE) {
            leftOut(option, "'" + *wanted + "' holds " +
                                std::string(exporter::FieldKindName(kind)) + ", not numbers");
            return std::nullopt;
        }
        return field;
    };
    layer.fieldPosition = lookUp("--label", options.label);
    layer.useLabel = layer.fieldPosition.has_value();
    layer.heightField = numeric("--height", options.height);
    layer.colorField = options.classesGiven ? numeric("--color-by", options.colorBy)
                                            : lookUp("--color-by", options.colorBy);
    layer.time.when = lookUp("--time", options.time);
    layer.time.begin = lookUp("--time-span", options.timeFrom);
    layer.time.end = lookUp("--time-span", options.timeTo);
    layer.folderField = lookUp("--folder-by", options.folderBy);
    layer.rankField = numeric("--rank", options.rank);
    if (options.description) {
        std::string error;
        auto balloon = exporter::SplitBalloonTemplate(*options.description, error);
        bool whole = balloon.has_value();
        for (exporter::BalloonTemplate::Piece& piece : balloon->pieces) {
            if (piece.name.empty() || !whole) continue;
            const std::optional<std::string> wanted = piece.name;
            const auto field = lookUp("--description", wanted);
            if (!field) whole = false;
            piece.field = field.value_or(-1);
        }
        if (whole) layer.description = std::move(balloon);
    }
}

// Many inputs, or a folder or archive of many shapefiles: one document, a Folder each.
int ConvertMany(const ConvertOptions& options, std::vector<FoundLayer>& found,
                const std::vector<std::string>& notes, std::ostream& err) {
    if (options.description) {
        std::string error;
        if (!exporter::SplitBalloonTemplate(*options.description, error)) {
            return UsageFailure(err, "--description: " + error);
        }
    }
    exporter::ExportRequest request;
    request.codePage = options.encoding.value_or("");
    if (const auto code = ApplySharedOptions(options, request, err)) return *code;
    request.layerFolders = true;
    request.shapePath = found.front().layer.path;
    NameLayers(found);
    std::vector<std::string> warnings = notes;
    for (FoundLayer& one : found) {
        const layers::OpenedSource opened = layers::OpenSource(one.layer);
        if (!opened.source) {
            one.skipped = opened.error;
            continue;
        }
        exporter::LayerRequest layer;
        layer.source = opened.source;
        layer.name = one.name;
        layer.input = one.layer.input;
        if (options.readsTable) {
            const exporter::TableFields fields =
                exporter::ListTableFields(opened.source, request.codePage);
            // The run reads each table with the code page its fields were named in.
            layer.chosenCodePage = fields.codePage;
            ResolveLayerFields(options, one.name, fields, layer, one.warnings);
        }
        if (options.regionate && !options.toWgs84) {
            // Tiles are boxes of longitude/latitude; other positions would land anywhere.
            if (const auto why = NotLongitudeLatitude(exporter::CheckPositions(opened.source))) {
                one.skipped = "--regionate needs longitude/latitude positions, and it " + *why;
                continue;
            }
        }
        one.wkt = exporter::ReadPrj(*opened.source);
        if (options.toWgs84) {
            std::string reason =
                "no readable .prj beside the shapefile names its coordinate system";
            if (one.wkt) one.reprojector = exporter::CReprojector::Create(*one.wkt, reason);
            if (!one.reprojector) {
                one.skipped = "cannot reproject it to WGS84: " + reason;
                continue;
            }
            layer.reprojector = one.reprojector.get();
        }
        one.requested = request.layers.size();
        request.layers.push_back(std::move(layer));
    }
    exporter::ExportReport report;
    if (!request.layers.empty()) {
        const bool showProgress = !options.quiet && ::isatty(STDERR_FILENO) == 1;
        std::unique_ptr<CProgressBar> progress;
        if (showProgress) {
            progress = std::make_unique<CProgressBar>(err, platform::FileName(request.kmlPath));
        }
        report = exporter::RunExport(request, progress.get());
        if (progress) progress->Finish();
    }

    // Every layer in the order found, with what was said of it before and during the run.
    std::vector<exporter::LayerReport> layerReports;
    for (FoundLayer& one : found) {
        exporter::LayerReport entry{one.name, one.layer.path, {}};
        if (one.requested && *one.requested < report.layers.size()) {
            entry = report.layers[*one.requested];
            const exporter::ExportReport& run = entry.report;
            std::vector<std::string> own = one.warnings;
            if (run.outcome == exporter::ExportOutcome::Completed) {
                for (const std::string& warning :
                     RunWarnings(run, one.reprojector != nullptr, one.wkt)) {
                    own.push_back("'" + one.name + "': " + warning);
                }
            } else {
                one.skipped = run.outcome == exporter::ExportOutcome::NotReprojected
                                  ? "PROJ cannot reproject any of its positions to WGS84"
                                  : ShapeOpenReason(run);
            }
            entry.report.warnings = std::move(own);
        } else if (!one.requested) {
            entry.report.outcome = exporter::ExportOutcome::ShapeNotOpened;
        }
        if (one.skipped) {
            entry.report.warnings.insert(
                entry.report.warnings.begin(),
                "'" + one.name + "' (" + one.layer.path + ") was skipped: " + *one.skipped);
            entry.report.outcome = exporter::ExportOutcome::ShapeNotOpened;
        }
        warnings.insert(warnings.end(), entry.report.warnings.begin(), entry.report.warnings.end());
        layerReports.push_back(std::move(entry));
    }
    report.layers = std::move(layerReports);
    report.layersSkipped = static_cast<int>(
        std::count_if(report.layers.begin(), report.layers.end(), [](const auto& layer) {
            return layer.report.outcome != exporter::ExportOutcome::Completed;
        }));

    const bool converted =
        !request.layers.empty() && report.outcome == exporter::ExportOutcome::Completed;
    if (!converted) {
        if (!request.layers.empty() && report.outcome != exporter::ExportOutcome::ShapeNotOpened) {
            if (const auto line = FailureLine(report, request)) return Failure(err, *line);
        }
        for (const std::string& warning : warnings) {
            err << kProgram << ": warning: " << warning << "\n";
        }
        return Failure(err, "no layer could be converted; nothing was written");
    }
    if (!options.quiet) PrintRun(options, report, warnings, err);
    return 0;
}

// --list-fields of a folder or archive: every layer's fields, each line led by its path.
int ListLayerFields(const ConvertOptions& options, const layers::InputListing& listing,
                    std::ostream& out, std::ostream& err) {
    if (listing.error == layers::InputError::NotAnArchive) {
        return Failure(err, "cannot read '" + options.positional[0] + "' as a .zip archive (" +
                                listing.errorText + ")");
    }
    for (const layers::InputNote& note : listing.notes) {
        err << kProgram << ": warning: " << note.text << "\n";
    }
    if (listing.layers.empty())
        return Failure(err, "no shapefile in '" + options.positional[0] + "'");
    for (const layers::InputLayer& layer : listing.layers) {
        const layers::OpenedSource opened = layers::OpenSource(layer);
        const exporter::TableFields table =
            opened.source ? exporter::ListTableFields(opened.source, options.encoding.value_or(""))
                          : exporter::TableFields{};
        if (!table.opened) {
            err << kProgram << ": warning: '" << layer.path << "' has no readable table"
                << (opened.error.empty() ? "" : ": " + opened.error) << "\n";
            continue;
        }
        for (std::size_t i = 0; i < table.fields.size(); ++i) {
            out << layer.path << "\t" << i << "\t" << table.fields[i].name << "\t"
                << exporter::FieldKindName(table.fields[i].kind) << "\n";
        }
    }
    return 0;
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
    if (options.listFields ? options.positional.size() != 1 : options.positional.size() < 2) {
        return UsageFailure(err, options.listFields ? "--list-fields takes one INPUT.shp"
                                                    : "expected INPUT... and OUTPUT");
    }
    if (options.encoding && !platform::NormalizeCodePageName(*options.encoding)) {
        return UsageFailure(err, "unknown code page '" + *options.encoding +
                                     "'; use a name such as UTF-8, CP949, CP1252, ISO-8859-1 or "
                                     "any name 'iconv -l' lists");
    }
    for (std::size_t i = 0; i + (options.listFields ? 0 : 1) < options.positional.size(); ++i) {
        const std::string& input = options.positional[i];
        if (!platform::Exists(input)) {
            return Failure(err, "cannot open '" + input + "': no such file or folder");
        }
    }
    if (options.styling.palette.size() > 0 && !options.colorBy) {
        return UsageFailure(err, "--palette needs --color-by");
    }
    if (options.classesGiven && !options.colorBy) {
        return UsageFailure(err, "--classes and --breaks need --color-by");
    }
    const std::string& output = options.positional.back();
    const bool builtInIcon = options.styling.icon != exporter::IconShape::Default &&
                             options.styling.icon != exporter::IconShape::Url;
    if (builtInIcon && output == "-" && !options.listFields) {
        return UsageFailure(err,
                            "--icon circle, pin and square need a file to write beside, not "
                            "standard output");
    }
    if (!options.regionate && (options.tileSize || options.rank)) {
        return UsageFailure(err, std::string(options.tileSize ? "--tile-size" : "--rank") +
                                     " sizes and orders the tiles of --regionate, which is not "
                                     "given");
    }
    if (options.simplify && options.geometry == exporter::GeometryMode::Pins) {
        return UsageFailure(err,
                            "--simplify simplifies the shapes of --geometry shapes or both; pins "
                            "have none");
    }
    if (options.regionate && !options.listFields && !exporter::IsKmzPath(output)) {
        return UsageFailure(err,
                            "--regionate writes a .kmz archive of tiles; name the output "
                            "OUTPUT.kmz");
    }
    if (options.regionate && options.folderBy) {
        return UsageFailure(err,
                            "--folder-by and --regionate both arrange the placemarks; give one");
    }
    const exporter::ViewerProfile& profile = exporter::ProfileFor(options.viewer);
    const std::string forViewer = "--for " + std::string(profile.name);
    if (options.regionate && !profile.networkLinks) {
        return UsageFailure(err, "--regionate writes tiles loaded through NetworkLinks, which " +
                                     std::string(profile.viewers) +
                                     " do not load by view; leave out --regionate (" + forViewer +
                                     " writes what they show)");
    }
    const bool mayBeSplit = profile.maxPlacemarks > 0 || profile.maxVertices > 0;
    if ((mayBeSplit || !profile.defaultIcon) && output == "-" && !options.listFields) {
        return UsageFailure(err, forViewer +
                                     (mayBeSplit ? " may split the document into numbered files"
                                                 : " draws points with an icon written beside "
                                                   "the document") +
                                     "; name an output file, not standard output");
    }
    const std::span<const std::string> inputs(
        options.positional.data(),
        options.listFields ? options.positional.size() : options.positional.size() - 1);
    // A shapefile given as it is reads exactly as it always has.
    if (inputs.size() == 1) {
        const layers::InputListing listing = layers::ListInput(inputs[0]);
        if (listing.kind == layers::InputKind::Shapefile) {
            return ConvertOne(options, inputs[0], nullptr, {}, out, err);
        }
        if (options.listFields) return ListLayerFields(options, listing, out, err);
    }
    std::vector<std::string> notes;
    std::vector<FoundLayer> found;
    for (const std::string& input : inputs) {
        layers::InputListing listing = layers::ListInput(input);
        if (listing.error == layers::InputError::NotAnArchive) {
            notes.push_back("cannot read '" + input + "' as a .zip archive (" + listing.errorText +
                            "); skipped");
            continue;
        }
        for (const layers::InputNote& note : listing.notes) notes.push_back(note.text);
        if (listing.layers.empty()) notes.push_back("'" + input + "' holds no shapefile");
        for (layers::InputLayer& layer : listing.layers) {
            FoundLayer one;
            one.layer = std::move(layer);
            found.push_back(std::move(one));
        }
    }
    if (found.empty()) {
        for (const std::string& note : notes) err << kProgram << ": warning: " << note << "\n";
        return Failure(err, "no shapefile to convert; nothing was written");
    }
    if (found.size() == 1) {
        // The only shapefile of a folder or archive reads as if given as it is.
        const layers::OpenedSource opened = layers::OpenSource(found.front().layer);
        const std::string& path = found.front().layer.path;
        if (!opened.source) {
            for (const std::string& note : notes) err << kProgram << ": warning: " << note << "\n";
            return Failure(err, "cannot open '" + path + "': " + opened.error);
        }
        return ConvertOne(options, opened.source->GetPath(), opened.source, notes, out, err);
    }
    return ConvertMany(options, found, notes, err);
}

}  // namespace cli
