#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/source/code_page_choice.h"
#include "layers/shape_open_error.h"
#include "layers/shapefile_source.h"

// The words of a run, at the bottom of export/: what the front ends ask for and what a run
// reports back. Every phase of a run reads them from here, so no part of export/ needs the
// run itself.
namespace exporter {

class CKeptLayers;
class CReprojector;

// The most vertices a tile of a regionated archive takes besides its placemark budget. A view
// holds about 2.6 tiles' worth of placemarks at any zoom (see LodPixelsFor), so this keeps a
// view near 250,000 vertices, the most Google Earth on the web keeps editable in one file and
// about what a desktop globe still draws smoothly; a record alone past it has a tile to itself.
inline constexpr std::int64_t kTileVertexBudget = 100000;

// Where a polygon's placemark goes.
enum class LabelPlacement {
    Centroid,  // the centroid, which may fall outside C shapes and island groups
    Inside,    // a point guaranteed inside the polygon; lines and points keep their own
};

// What a placemark holds: the record's label point (the plain document), its own geometry, or
// both together so that the name shows at the pin.
enum class GeometryMode { Pins, Shapes, Both };

// How heights are read: on the ground (two-dimensional coordinates), or written with each
// vertex above sea level or above the ground.
enum class AltitudeMode { Clamp, Absolute, Relative };

struct GeometryStyle {
    AltitudeMode altitude = AltitudeMode::Clamp;
    bool extrude = false;
    int precision = 6;  // decimals of every coordinate
};

// The viewer a document is written for (--for): what it may hold and how much one file may
// hold, from the table of export/plan/viewer_profiles.h. EarthPro writes the plain document.
enum class ViewerTarget { EarthPro, EarthWeb, MyMaps, Gis, Web, Cesium };

// The icon of point placemarks: the client's own, one the program draws, or one at a URL.
enum class IconShape { Default, Circle, Pin, Square, Url };

// How placemarks look. The defaults ask for nothing, and the document then has no style.
struct StyleRequest {
    std::optional<int> colorField;       // one class per category or numeric class of this field
    int classes = 5;                     // quantile classes of a numeric field
    std::vector<double> breaks;          // class limits of a numeric field instead, ascending
    std::string palette;                 // empty: Set3 for categories, YlOrRd for numbers
    std::optional<std::uint32_t> color;  // 0xRRGGBB for every placemark, without colorField
    IconShape icon = IconShape::Default;
    std::string iconUrl;  // IconShape::Url
    std::optional<double> iconScale;
    std::optional<double> labelScale;
    std::optional<double> lineWidth;
    std::optional<double> fillOpacity;  // 0..1
    bool noFill = false;

    // Anything asked beyond the defaults asks for a style, so a new look needs no list here.
    // The command line only refines colorField (classes, breaks, palette) when it sets it.
    [[nodiscard]] bool Any() const { return *this != StyleRequest{}; }
    [[nodiscard]] bool operator==(const StyleRequest&) const = default;
};

// A placemark's balloon text: HTML as the user wrote it, with field values put in, or a table
// of every field.
struct BalloonTemplate {
    struct Piece {
        std::string text;  // UTF-8 HTML, as given; used when field is none
        std::string name;  // the placeholder's field as written, until resolved
        int field = -1;    // the field's position once resolved
    };
    std::vector<Piece> pieces;
    bool table = false;
};

// Where placemarks take their time from: a moment (when), or a span from begin to end (either
// may be left open).
struct TimeFields {
    std::optional<int> when;
    std::optional<int> begin;
    std::optional<int> end;

    [[nodiscard]] bool Any() const { return when || begin || end; }
};

// One shapefile of a run over many: its files, the name of its Folder, and the fields the
// options name resolved against its own table (none: the option is left out for it).
struct LayerRequest {
    std::shared_ptr<const CShapefileSource> source;
    std::string name;   // the Folder's name, UTF-8
    std::string input;  // the input it was found in, as given (a folder, a .zip or the .shp)
    std::optional<int> fieldPosition;
    bool useLabel = false;
    std::optional<int> heightField;
    std::optional<int> colorField;
    std::optional<BalloonTemplate> description;
    TimeFields time;
    std::optional<int> folderField;
    std::optional<int> rankField;
    const CReprojector* reprojector = nullptr;  // non-owning, from the layer's own .prj
    // The code page chosen for this layer's fields, as ExportRequest::chosenCodePage.
    std::optional<CodePageChoice> chosenCodePage = std::nullopt;
};

// The inputs of one run.
struct ExportRequest {
    std::string shapePath;
    std::string kmlPath;
    std::optional<int> fieldPosition;  // the selected field, none when nothing is selected
    bool useLabel = false;
    std::string codePage;  // the user's choice; empty to let the table and locale decide
    // The code page a front end chose already for this table, from codePage and the same
    // sources (ListTableFields), so the run does not read the table's text for it again.
    std::optional<CodePageChoice> chosenCodePage = std::nullopt;

    // Opt-in extras of the command line; these defaults write the plain document.
    LabelPlacement labelPlacement = LabelPlacement::Centroid;
    // Threads that find inside points and deflate a KMZ, the run's own included; 0 for one per
    // usable core. The document is the same whatever the number.
    unsigned threads = 0;
    bool writeAttributes = false;  // every field of the record as ExtendedData
    bool kmzByExtension = false;   // a path ending in ".kmz" (any case) gets a zip of doc.kml
    // Without a .shx, or with one listing fewer records than the .shp or the .dbf holds, read
    // the .shp in file order (with a warning) instead of refusing it.
    bool walkWithoutIndex = false;
    // Convert MultiPoint, the Z and M variants and MultiPatch too, each at its 2-D label point.
    bool everyShapeType = false;
    // Convert records of another shape type than the file's by their own type (with a
    // warning), instead of refusing the file.
    bool otherRecordTypes = false;
    // Convert the readable records of a shapefile with unreadable ones, instead of refusing it.
    bool skipFailures = false;
    const CReprojector* reprojector = nullptr;  // non-owning; positions to WGS84 when set
    GeometryMode geometry = GeometryMode::Pins;
    // Heights and decimals of the coordinates; pins use only the precision.
    GeometryStyle style = {};
    // Heights from this numeric field instead of the records' Z values.
    std::optional<int> heightField = std::nullopt;
    // How placemarks look: shared styles by class, icons, widths, opacity. A KMZ with
    // styling.colorField also gets a legend.
    StyleRequest styling = {};
    // A description per placemark, its placeholders resolved to field positions.
    std::optional<BalloonTemplate> description = std::nullopt;
    // A TimeStamp or TimeSpan per placemark from these fields.
    TimeFields time = {};
    // One Folder per value of this field, in sorted order.
    std::optional<int> folderField = std::nullopt;
    // A KMZ target becomes a tree of tiles that a viewer loads as they come into view: at most
    // tileSize placemarks each, the highest ranked in the coarsest tiles. Positions must be
    // longitude/latitude. Ranks come from this numeric field (higher first), else from the
    // area of polygons, the length of lines, and an even spread of points.
    bool regionate = false;
    std::uint32_t tileSize = 1000;
    std::optional<int> rankField = std::nullopt;
    // The most vertices a tile holds besides tileSize placemarks, where the tiles draw lines and
    // polygons coarser above; a record alone past it has a tile to itself.
    std::int64_t tileVertices = kTileVertexBudget;
    // Lines and polygons simplified so that no vertex strays further than this from the
    // record's shape, each record's topology kept: metres on the ground, or (simplifyInPixels)
    // pixels of a view that shows the extent of every layer together kSimplifyViewPixels
    // across. 0 writes every vertex.
    double simplifyTolerance = 0.0;
    bool simplifyInPixels = false;
    // The viewer the document is written for: past its limits the document is split into
    // numbered parts beside the output, and what it does not show is left out.
    ViewerTarget viewer = ViewerTarget::EarthPro;
    // The date of every entry of a KMZ, in seconds since 1970; none: the newest input file's
    // modification time. Either way the same input and options give the same archive.
    std::optional<std::int64_t> archiveTime = std::nullopt;
    // Many shapefiles into one document, one Folder each, in this order; the fields above that
    // name a field, and shapePath and reprojector, are then taken from each layer. Empty: the
    // one shapefile at shapePath, written as it always was.
    std::vector<LayerRequest> layers = {};
    // One Folder per layer even when only one of them is asked for (the others could not be
    // listed or opened), so that the document's shape follows the inputs.
    bool layerFolders = false;
    // Where a layer's files are read from instead of beside shapePath (a member of a .zip, say);
    // none: beside shapePath.
    std::shared_ptr<const CShapefileSource> source = nullptr;
    // Set by the front end, from any thread, to stop the run: loading and writing stop at the
    // next record (a regionated archive's tiles at the next tile), and nothing is put in
    // place, so every file stays as it was. Parts of a split document already being put in
    // place are all written. Non-owning; none: the run cannot be stopped.
    const std::atomic<bool>* cancel = nullptr;
    // Where the run puts the layers it loaded when it ends, however it ends, instead of
    // destroying them: for a caller about to exit, which need not pay for that. Non-owning;
    // none: the run destroys them.
    CKeptLayers* keepLayers = nullptr;
};

enum class ExportOutcome {
    Completed,
    ShapeNotFound,
    ShapeNotOpened,
    KmlNotAccessed,
    KmlNotWritten,
    // Reprojection was asked for and not one record's position could be moved: the .prj
    // names a system PROJ cannot transform from. No document is written.
    NotReprojected,
    KmlIsInput,  // the output, or a file beside it, is one of the files the run reads
    Cancelled,   // ExportRequest::cancel was set; nothing was written
};

// What building and writing geometry did, for the run's report.
struct GeometryCounts {
    int polygonsAssembled = 0;
    int holesAssigned = 0;
    int orphanHoles = 0;
    // Rings stored against the winding of the role they were given: every ring of a file
    // read the other way round, and orphan holes made outer rings.
    int rewoundRings = 0;
    int meridianSplits = 0;  // segments cut at the 180th meridian
    int emptyParts = 0;      // parts left out: no vertex, too few, or (rings) no area
    std::int64_t verticesWritten = 0;
    // Vertices simplification left out of what was written; written plus these is what the
    // records hold.
    std::int64_t verticesRemoved = 0;
};

// Adds from's counts to to's: the geometry of a run's pieces (layers, threads) adds up to its.
inline void AddGeometryCounts(GeometryCounts& to, const GeometryCounts& from) {
    for (int GeometryCounts::*const count :
         {&GeometryCounts::polygonsAssembled, &GeometryCounts::holesAssigned,
          &GeometryCounts::orphanHoles, &GeometryCounts::rewoundRings,
          &GeometryCounts::meridianSplits, &GeometryCounts::emptyParts}) {
        to.*count += from.*count;
    }
    to.verticesWritten += from.verticesWritten;
    to.verticesRemoved += from.verticesRemoved;
}

// One numbered file of a document split for a viewer's limits.
struct OutputPart {
    std::string path;
    int placemarks = 0;
    std::int64_t vertices = 0;
};

// A viewer that will drop or refuse part of a plain run's document, and what.
struct ViewerWarning {
    ViewerTarget target = ViewerTarget::EarthPro;
    std::string what;
};

struct LayerReport;

// What a run did, for callers that report more than the messages.
struct ExportReport {
    ExportOutcome outcome = ExportOutcome::Completed;
    ShapeOpenError shapeError = ShapeOpenError::None;
    int shapeType = 0;
    int outputErrno = 0;
    // KmlIsInput: the output path (the document or a file beside it) and the input it is.
    std::string clashingOutput;
    std::string clashingInput;
    bool hasTable = false;
    int placemarks = 0;
    int skippedRecords = 0;  // no vertex, non-finite position, or unreadable
    // The numbers of the records that could not be read: left out when skipFailures is set,
    // else the reason the run failed.
    std::vector<int32_t> unreadableRecords;
    // The first of them when it was left out for its shape type (ShapeOpenError::OtherRecordType
    // when it refused the run).
    std::optional<RecordOfType> refusedType;
    // Records of another shape type than the file's, converted by their own.
    int otherTypeRecords = 0;
    // Records skipped (and counted in skippedRecords) because a coordinate cannot be a place:
    // not finite, beyond any extent in the file's units, or outside -180..180, -90..90 once
    // reprojected. The first of them by number, -1 for none.
    int notPlaces = 0;
    std::int32_t firstNotPlace = -1;
    int namesLeftOut = 0;  // names on, but no row or no value for the placemark
    std::size_t replacedBytes = 0;
    std::string codePage;
    std::string codePageSource;
    std::vector<std::string> warnings;
    // Placemarks written at a position that is no WGS84 longitude/latitude (outside -180..180,
    // -90..90): the source is most likely projected.
    int outOfRangePoints = 0;
    // Records skipped (and counted in skippedRecords) because the reprojector could not
    // transform their label point.
    int notReprojected = 0;
    bool wroteKmz = false;
    // Shapes and both: what building the geometry did.
    GeometryCounts geometry;
    int styleClasses = 0;  // shared Style elements written
    bool wroteLegend = false;
    int folders = 0;
    int timesUnreadable = 0;  // time values that are no date or time (blanks not counted)
    // Values of the fields read as numbers (heights, classes, folders, ranks) that hold none;
    // blanks are not counted, and a value read by several options counts once.
    int numbersUnreadable = 0;
    // A regionated KMZ: how many tiles, in how many levels, and the most placemarks in one.
    int tiles = 0;
    int tileDepth = 0;
    int largestTile = 0;
    std::int64_t largestTileVertices = 0;  // the most vertices one tile holds
    // The placemarks a regionated archive adds for lines and polygons drawn coarser above,
    // beyond each record's one in the tile where it is whole.
    int coarserVersions = 0;
    // Placemarks of a regionated archive moved onto the edge of longitude/latitude from just
    // past it (no more than kLongitudeLatitudeSlack).
    int clampedPlacemarks = 0;
    // A document split for a viewer's limits: its parts in order, and the index beside them.
    std::vector<OutputPart> parts;
    std::string partsIndex;
    // The viewers whose limits the document passes (a run without --for only).
    std::vector<ViewerWarning> viewerWarnings;
    // The records the shapefile holds, read or not.
    int records = 0;
    // A run over many layers: one report each, in the order asked, and how many of them could
    // not be converted (their outcome says why). The counts above are then their sums.
    std::vector<LayerReport> layers;
    int layersSkipped = 0;
};

struct LayerReport {
    std::string name;
    std::string source;  // the .shp's path, or "ARCHIVE/PATH/IN/IT.shp"
    ExportReport report;
};

}  // namespace exporter
