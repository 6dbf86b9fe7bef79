#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/run_request.h"
#include "export/source/input_positions.h"
#include "export/source/table_fields.h"

// The rules and words by which both front ends refuse an option value, so the dialog refuses
// what the command line refuses, in the same sentence. Each check returns that sentence, or
// none with the value stored.
namespace exporter {

// A tile is one document a viewer parses whole; past this it is no tile at all.
inline constexpr int kMaxTileSize = 1000000;

// A finite number written out whole ("1e3", "-0.5"), in any locale; none for anything else.
[[nodiscard]] std::optional<double> ParseDouble(std::string_view text);

// "--geometry takes pins, shapes or both, not 'x'".
[[nodiscard]] std::string ValueError(std::string_view option, std::string_view takes,
                                     std::string_view got);

// Six hex digits, a leading '#' allowed.
[[nodiscard]] std::optional<std::string> ParseColorValue(std::string_view text,
                                                         std::optional<std::uint32_t>& color);
// circle, pin, square or an image URL (anything with "://", or a .png).
[[nodiscard]] std::optional<std::string> ParseIconValue(std::string_view text,
                                                        StyleRequest& styling);
// A number from low (above it when lowOpen) to high, named option in the sentence.
[[nodiscard]] std::optional<std::string> ParseRangedValue(std::string_view option,
                                                          std::string_view text, double low,
                                                          double high, bool lowOpen,
                                                          std::optional<double>& value);
[[nodiscard]] std::optional<std::string> CheckClassCount(int classes);
[[nodiscard]] std::optional<std::string> CheckTileSize(int tileSize);

// The option that takes a numeric field, given one of another kind.
[[nodiscard]] std::optional<std::string> CheckNumericField(std::string_view option,
                                                           std::string_view wanted, int kind);
// Classes or breaks split numbers only.
[[nodiscard]] std::optional<std::string> CheckClassedField(std::string_view wanted, int kind);

// "no field 'X' in 'cities.dbf'; fields: 0 NAME, 1 POP".
[[nodiscard]] std::string NoFieldError(std::string_view wanted, const TableFields& table);
// The field named wanted: its exact name, else the name in any case, else its index.
[[nodiscard]] std::optional<int> ResolveField(const std::vector<TableField>& fields,
                                              std::string_view wanted);
// A template's placeholders resolved against the table, or the sentence of the first one that
// names no field (or of a brace left open).
[[nodiscard]] std::optional<std::string> ResolveDescription(std::string_view text,
                                                            const TableFields& table,
                                                            std::optional<BalloonTemplate>& into);

// A regionated archive is a .kmz, and only viewers that follow NetworkLinks load its tiles.
[[nodiscard]] std::optional<std::string> CheckRegionateOutput(std::string_view output);
[[nodiscard]] std::optional<std::string> CheckRegionateViewer(ViewerTarget viewer);
// Why a shapefile's positions cannot be tiled as they are, ending in what to add; none when
// they are longitude/latitude.
[[nodiscard]] std::optional<std::string> NotLongitudeLatitude(const InputPositions& positions);
// The same as the refusal of a regionated run over the shapefile input.
[[nodiscard]] std::optional<std::string> CheckRegionatePositions(std::string_view input,
                                                                 const InputPositions& positions);
inline constexpr std::string_view kFolderByWithRegionate =
    "--folder-by and --regionate both arrange the placemarks; give one";
inline constexpr std::string_view kColorWithColorBy = "--color and --color-by exclude each other";
inline constexpr std::string_view kTimeWithTimeSpan = "--time and --time-span exclude each other";

// The refusals of inputs that both front ends name the same way.
inline constexpr std::string_view kNoPrjReason =
    "no readable .prj beside the shapefile names its coordinate system";
inline constexpr std::string_view kNoShapefileToConvert =
    "no shapefile to convert; nothing was written";
inline constexpr std::string_view kNoLayerConverted =
    "no layer could be converted; nothing was written";
// "cannot open 'roads.shp': missing .shx index".
[[nodiscard]] std::string CannotOpen(std::string_view path, std::string_view why);
[[nodiscard]] std::string NoTableError(const TableFields& table);
[[nodiscard]] std::string NotReprojectedError(std::string_view input, std::string_view reason);
[[nodiscard]] std::string NotAnArchiveError(std::string_view input, std::string_view why);
// One layer of many left out, and why.
[[nodiscard]] std::string LayerSkipped(std::string_view name, std::string_view path,
                                       std::string_view why);
[[nodiscard]] std::string LayerNotLongitudeLatitude(std::string_view why);
[[nodiscard]] std::string LayerNotReprojected(std::string_view reason);

// Heights taken from a field stand above the ground unless they are said to be absolute.
[[nodiscard]] AltitudeMode AltitudeFor(AltitudeMode asked, bool heightsFromField);

}  // namespace exporter
