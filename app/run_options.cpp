/*
 * Checks the dialog's options and turns them into an exporter::ExportRequest. Two stages do the
 * checking: CheckValues looks at the values alone, ResolveFields then looks up field names in a
 * table. CheckOptions runs both on a throwaway request, while ApplyOptions fills the real one for
 * a single shapefile and ApplyArchiveOptions prepares one request per layer. PreparedRun owns the
 * reprojectors and the record of each layer, so it has to live as long as the request is used;
 * LayerWarnings later joins that record with the report. An empty optional means success,
 * otherwise it holds the message.
 */
#include "app/run_options.h"

#include <strings.h>

#include <utility>

#include "export/kml/balloon_writer.h"
#include "export/layer_preparation.h"
#include "export/option_checks.h"
#include "export/run_warnings.h"
#include "export/source/input_positions.h"
#include "export/source/layer_fields.h"
#include "export/source/reprojector.h"
#include "layers/input_layers.h"
#include "platform/file_system.h"

namespace app {

namespace {

// Each option that names a field, with the command-line option it stands for.
struct NamedField {
    const char* option;
    // A pointer to member, so one loop can read or clear the field in whichever RunOptions it is
    // given.
    std::string RunOptions::*field;
};
// ReadsTable and ClearMissingFields both walk this list, so an option that names a field must be
// added here or neither will notice it. Both ends of a time span share one option name. The
// description is not listed, as it can name several fields, and both functions treat it
// separately.
constexpr NamedField kNamedFields[] = {
    {"--height", &RunOptions::heightField}, {"--color-by", &RunOptions::colorBy},
    {"--time", &RunOptions::timeField},     {"--time-span", &RunOptions::timeFrom},
    {"--time-span", &RunOptions::timeTo},   {"--folder-by", &RunOptions::folderBy},
};

// Meant for a description other than None: Table becomes the word "table", and anything else gives
// the template text.
std::string DescriptionText(const RunOptions& options) {
    return options.description == RunOptions::Description::Table ? std::string("table")
                                                                 : options.descriptionTemplate;
}

// The checks the command line makes of the values alone, in its order.
std::optional<std::string> CheckValues(const RunOptions& options, exporter::StyleRequest& styling) {
    if (auto error = exporter::CheckClassCount(options.classes)) return error;
    styling.classes = options.classes;
    // Without a colour field the palette is left out of the request, even if the options hold one.
    if (!options.colorBy.empty()) styling.palette = options.palette;
    if (!options.color.empty()) {
        // One colour for everything and colours by field exclude each other, and this is told
        // before the colour itself is parsed.
        if (!options.colorBy.empty()) return std::string(exporter::kColorWithColorBy);
        if (auto error = exporter::ParseColorValue(options.color, styling.color)) return error;
    }
    if (!options.icon.empty()) {
        if (auto error = exporter::ParseIconValue(options.icon, styling)) return error;
    }
    if (!options.labelScale.empty()) {
        if (auto error = exporter::ParseRangedValue("--label-scale", options.labelScale, 0, 100,
                                                    false, styling.labelScale)) {
            return error;
        }
    }
    // One end is enough to make a span; the other stays open.
    const bool span = !options.timeFrom.empty() || !options.timeTo.empty();
    if (span && !options.timeField.empty()) return std::string(exporter::kTimeWithTimeSpan);
    if (auto error = exporter::CheckTileSize(options.tileSize)) return error;
    if (options.regionate && !options.folderBy.empty()) {
        return std::string(exporter::kFolderByWithRegionate);
    }
    if (options.regionate) {
        if (auto error = exporter::CheckRegionateViewer(options.viewer)) return error;
    }
    return std::nullopt;
}

// Resolves the named fields against the table into the request, as the command line does.
std::optional<std::string> ResolveFields(const RunOptions& options,
                                         const exporter::TableFields& table,
                                         exporter::ExportRequest& request) {
    // Comes before the look at the table, so a shapefile whose table cannot be opened still runs
    // when no option needs a field.
    if (!options.ReadsTable()) return std::nullopt;
    if (!table.opened) {
        return exporter::NoTableError(table);
    }
    // An empty name is no error and leaves the target unset, so the calls below need no test of
    // their own. A name that is not found ends in a message that quotes it.
    const auto resolve = [&](const std::string& wanted,
                             std::optional<int>& into) -> std::optional<std::string> {
        if (wanted.empty()) return std::nullopt;
        into = exporter::ResolveField(table.fields, wanted);
        if (!into) return exporter::NoFieldError(wanted, table);
        return std::nullopt;
    };
    // Takes an index that resolve has just stored, hence no range check here.
    const auto kindOf = [&](int field) {
        return table.fields[static_cast<std::size_t>(field)].kind;
    };
    if (auto error = resolve(options.heightField, request.heightField)) return error;
    if (request.heightField) {
        if (auto error = exporter::CheckNumericField("--height", options.heightField,
                                                     kindOf(*request.heightField))) {
            return error;
        }
    }
    if (auto error = resolve(options.colorBy, request.styling.colorField)) return error;
    // Classes other than the default are what --classes asks for, and they split numbers.
    if (request.styling.colorField && options.classes != RunOptions{}.classes) {
        if (auto error =
                exporter::CheckClassedField(options.colorBy, kindOf(*request.styling.colorField))) {
            return error;
        }
    }
    if (auto error = resolve(options.timeField, request.time.when)) return error;
    if (auto error = resolve(options.timeFrom, request.time.begin)) return error;
    if (auto error = resolve(options.timeTo, request.time.end)) return error;
    if (auto error = resolve(options.folderBy, request.folderField)) return error;
    if (options.description != RunOptions::Description::None) {
        return exporter::ResolveDescription(DescriptionText(options), table, request.description);
    }
    return std::nullopt;
}

}  // namespace

// Tells whether a run needs the table at all: true once any listed field is named or a description
// is wanted, since both kinds of description draw on the fields.
bool RunOptions::ReadsTable() const {
    for (const NamedField& named : kNamedFields) {
        if (!(this->*named.field).empty()) return true;
    }
    return description != Description::None;
}

RunOptions DefaultOptions(bool inputProjected) {
    RunOptions options;
    // Reprojection starts out ticked exactly when the input is projected, so for such input the
    // defaults differ from RunOptions{} and ApplyOptions does not take its early return.
    options.toWgs84 = inputProjected;
    return options;
}

// The request only receives the results and is dropped; what counts is whether a message comes
// back. ApplyOptions repeats these checks, since the table may be another one by then.
std::optional<std::string> CheckOptions(const RunOptions& options,
                                        const exporter::TableFields& table) {
    exporter::ExportRequest request;
    if (auto error = CheckValues(options, request.styling)) return error;
    return ResolveFields(options, table, request);
}

// For options carried over to another shapefile: names that the new table lacks are emptied and
// one notice is returned for each. If heightField is "ELEV" and the table has no such field, the
// notice ends in "; --height is cleared" and heightField becomes empty.
std::vector<std::string> ClearMissingFields(RunOptions& options,
                                            const exporter::TableFields& table) {
    std::vector<std::string> notices;
    // A table that could not be opened proves nothing about its fields, so the choices stay.
    if (!table.opened) return notices;
    for (const NamedField& named : kNamedFields) {
        std::string& wanted = options.*named.field;
        if (wanted.empty() || exporter::ResolveField(table.fields, wanted)) continue;
        // The notice is built before the clearing because wanted refers to the option itself, and
        // its text would be gone.
        notices.push_back(exporter::NoFieldError(wanted, table) + "; " + named.option +
                          " is cleared");
        wanted.clear();
    }
    if (options.description == RunOptions::Description::Template) {
        std::string error;
        const auto balloon = exporter::SplitBalloonTemplate(options.descriptionTemplate, error);
        // The conditional gives a copy of the pieces that lives for the whole loop. A template
        // that cannot be split gives no pieces and is kept here; checking it is left to
        // ResolveFields.
        for (const exporter::BalloonTemplate::Piece& piece :
             balloon ? balloon->pieces : std::vector<exporter::BalloonTemplate::Piece>{}) {
            // A piece without a name refers to no field.
            if (piece.name.empty() || exporter::ResolveField(table.fields, piece.name)) continue;
            notices.push_back(exporter::NoFieldError(piece.name, table) +
                              "; --description is cleared");
            options.description = RunOptions::Description::None;
            options.descriptionTemplate.clear();
            // One missing field clears the whole description, so further pieces would only add
            // notices about text already gone.
            break;
        }
    }
    return notices;
}

namespace {

// What every layer shares from the options, as the command line sets it.
void ApplyShared(const RunOptions& options, exporter::ExportRequest& request) {
    request.writeAttributes = options.attributes;
    request.labelPlacement = options.labelPoint;
    request.geometry = options.geometry;
    request.style.altitude = exporter::AltitudeFor(options.altitude, !options.heightField.empty());
    request.style.extrude = options.extrude;
    request.regionate = options.regionate;
    request.tileSize = static_cast<std::uint32_t>(options.tileSize);
    request.viewer = options.viewer;
}

std::unique_ptr<exporter::CReprojector> ReprojectorFor(const std::optional<std::string>& wkt,
                                                       std::string& reason) {
    // This reason stands when there is no projection text; otherwise Create is handed the string
    // for its own.
    reason = exporter::kNoPrjReason;
    return wkt ? exporter::CReprojector::Create(*wkt, reason) : nullptr;
}

}  // namespace

// On a refusal the request may be half filled and must not be run. The order of the checks decides
// which message the user sees when several apply: values, output name, positions, table, then
// projection.
std::optional<std::string> ApplyOptions(const RunOptions& options, exporter::ExportRequest& request,
                                        PreparedRun& prepared) {
    // Untouched options leave the request exactly as the caller built it.
    if (options == RunOptions{}) return std::nullopt;
    if (auto error = CheckValues(options, request.styling)) return error;
    // Set when the shapefile was already opened from an archive; the reads below then use it
    // instead of the path on disk.
    const auto& source = request.source;
    if (options.regionate) {
        if (auto error = exporter::CheckRegionateOutput(request.kmlPath)) return error;
    }
    // A path that is no file gets the run's own message, as it does without options (the
    // command line, too, names the missing input before its table).
    if (!source && !platform::IsRegularFile(request.shapePath)) return std::nullopt;
    // The stored positions matter only when they are written as they are; with reprojection on,
    // this check is skipped.
    if (options.regionate && !options.toWgs84) {
        const exporter::InputPositions positions =
            source ? exporter::CheckPositions(source) : exporter::CheckPositions(request.shapePath);
        if (auto error = exporter::CheckRegionatePositions(request.shapePath, positions)) {
            return error;
        }
    }
    if (options.ReadsTable()) {
        const exporter::TableFields table =
            source ? exporter::ListTableFields(source, request.codePage)
                   : exporter::ListTableFields(request.shapePath, request.codePage);
        if (auto error = ResolveFields(options, table, request)) return error;
        // The run reads the table with the code page its fields were named in.
        request.chosenCodePage = table.codePage;
    }
    ApplyShared(options, request);
    if (options.toWgs84) {
        std::string reason;
        // The request gets only a plain pointer, so prepared must be kept until the export has
        // finished.
        prepared.reprojector = ReprojectorFor(
            source ? exporter::ReadPrj(*source) : exporter::ReadPrjFor(request.shapePath), reason);
        if (!prepared.reprojector) {
            return exporter::NotReprojectedError(request.shapePath, reason);
        }
        request.reprojector = prepared.reprojector.get();
    }
    return std::nullopt;
}

// The case of the extension does not matter, and the length test keeps out longer ones that begin
// the same: roads.ZIP passes, roads.zipx does not. A folder named like an archive fails the file
// test.
bool IsArchiveInput(const std::string& path) {
    const std::string extension = platform::SplitPath(path).extension;
    return platform::IsRegularFile(path) && extension.size() == 4 &&
           strncasecmp(extension.c_str(), ".zip", 4) == 0;
}

// Looks at the first layer only. If nothing is found or it cannot be opened, the result keeps its
// initial table and projection.
ArchiveFirstLayer ListArchiveFields(const std::string& path) {
    ArchiveFirstLayer first;
    const layers::InputListing listing = layers::ListInput(path);
    if (listing.layers.empty()) return first;
    const layers::OpenedSource opened = layers::OpenSource(listing.layers.front());
    if (!opened.source) return first;
    first.table = exporter::ListTableFields(opened.source, "");
    const exporter::InputPositions positions = exporter::CheckPositions(opened.source);
    if (positions.kind == exporter::PositionKind::Projected) {
        // A projected system without a name still needs a text, because an empty projection reads
        // as none.
        first.projection = positions.crsName.empty() ? "unnamed" : positions.crsName;
    }
    return first;
}

std::optional<std::string> ApplyArchiveOptions(const RunOptions& options,
                                               exporter::ExportRequest& request,
                                               PreparedRun& prepared) {
    // A copy, because shapePath is later replaced by the path of a layer while the messages and
    // ListArchiveFields still need the input.
    const std::string input = request.shapePath;
    layers::InputListing listing = layers::ListInput(input);
    if (listing.error == layers::InputError::NotAnArchive) {
        return exporter::NotAnArchiveError(input, listing.errorText);
    }
    // Collected before the returns below, so the notes are kept even if no layer can be converted.
    for (const layers::InputNote& note : listing.notes) prepared.warnings.push_back(note.text);
    if (listing.layers.empty()) return std::string(exporter::kNoShapefileToConvert);
    if (listing.layers.size() == 1) {
        // The only shapefile of an archive reads as if given as it is.
        const layers::OpenedSource opened = layers::OpenSource(listing.layers.front());
        if (!opened.source) {
            return exporter::CannotOpen(listing.layers.front().path, opened.error);
        }
        // With the opened source in place, ApplyOptions reads the layer through it, and the
        // label's field position stays valid because the table is the same one.
        request.source = opened.source;
        request.shapePath = opened.source->GetPath();
        return ApplyOptions(options, request, prepared);
    }

    if (auto error = CheckValues(options, request.styling)) return error;
    if (options.regionate) {
        if (auto error = exporter::CheckRegionateOutput(request.kmlPath)) return error;
    }
    exporter::FieldChoices choices;
    const auto given = [](const std::string& name) {
        return name.empty() ? std::nullopt : std::optional<std::string>(name);
    };
    // The label was picked by position in the first layer's table, but other layers may order
    // their fields differently, so it is turned into a name. With the fields ID, POP, NAME,
    // position 2 becomes "NAME". A position outside the table, a negative one included, gives no
    // label.
    const ArchiveFirstLayer first = ListArchiveFields(input);
    if (request.useLabel && request.fieldPosition &&
        static_cast<std::size_t>(*request.fieldPosition) < first.table.fields.size()) {
        choices.label = first.table.fields[static_cast<std::size_t>(*request.fieldPosition)].name;
    }
    choices.height = given(options.heightField);
    choices.colorBy = given(options.colorBy);
    // Mirrors the test in ResolveFields: a class count is a request only beside a colour field and
    // when it differs from the default.
    choices.classesGiven = !options.colorBy.empty() && options.classes != RunOptions{}.classes;
    choices.time = given(options.timeField);
    choices.timeFrom = given(options.timeFrom);
    choices.timeTo = given(options.timeTo);
    choices.folderBy = given(options.folderBy);
    if (options.description != RunOptions::Description::None) {
        choices.description = DescriptionText(options);
    }
    const bool readsTable = choices.label || options.ReadsTable();

    // From here on the outer request stands for the whole set. Its label settings are cleared
    // because the choices now carry the label by name to each layer.
    request.layerFolders = true;
    request.fieldPosition.reset();
    request.useLabel = false;
    request.shapePath = listing.layers.front().path;
    const std::vector<std::string> names = exporter::LayerNames(listing.layers);
    for (std::size_t i = 0; i < listing.layers.size(); ++i) {
        const layers::InputLayer& found = listing.layers[i];
        // The reference stays valid through the pass, as prepared.layers grows only here.
        PreparedLayer& said = prepared.layers.emplace_back();
        said.name = names[i];
        said.path = found.path;
        exporter::LayerPreparation ready = exporter::PrepareLayer(
            found, said.name, readsTable ? &choices : nullptr, request.codePage, options.regionate,
            options.toWgs84, said.warnings);
        said.wkt = std::move(ready.wkt);
        // A skipped layer keeps its record with the reason but gets no request, and the others
        // still run.
        if (ready.skipped) {
            said.skipped = std::move(ready.skipped);
            continue;
        }
        if (ready.reprojector) prepared.layerReprojectors.push_back(std::move(ready.reprojector));
        // Taken before the push, so it is the index the new request will have. Of three layers
        // with the second skipped, the first gets 0, the second none and the third 1;
        // LayerWarnings finds the reports by these numbers.
        said.requested = request.layers.size();
        request.layers.push_back(std::move(ready.request));
    }
    if (request.layers.empty()) return std::string(exporter::kNoLayerConverted);
    ApplyShared(options, request);
    return std::nullopt;
}

// Goes through the layers in input order and gives, for each, the skip or failure line first and
// its warnings after it.
std::vector<std::string> LayerWarnings(const PreparedRun& prepared,
                                       const exporter::ExportReport& report, bool reprojected) {
    std::vector<std::string> warnings;
    for (const PreparedLayer& layer : prepared.layers) {
        std::optional<std::string> skipped = layer.skipped;
        std::vector<std::string> own = layer.warnings;
        // The report may hold fewer layers than were requested; a layer without a report keeps
        // only what its preparation said.
        if (layer.requested && *layer.requested < report.layers.size()) {
            const exporter::ExportReport& run = report.layers[*layer.requested].report;
            if (run.outcome == exporter::ExportOutcome::Completed) {
                for (const std::string& warning :
                     exporter::RunWarnings(run, reprojected, layer.wkt)) {
                    own.push_back("'" + layer.name + "': " + warning);
                }
            } else {
                // A layer that was requested but did not complete is told like a skipped one, with
                // the run's failure as the reason.
                skipped = exporter::LayerFailure(run);
            }
        }
        if (skipped) {
            warnings.push_back(exporter::LayerSkipped(layer.name, layer.path, *skipped));
        }
        warnings.insert(warnings.end(), own.begin(), own.end());
    }
    return warnings;
}
}  // namespace app
