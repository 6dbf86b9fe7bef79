#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/geometry/record_geometry.h"
#include "export/kml/kml_time.h"
#include "export/kml/kml_writer.h"
#include "export/run_request.h"
#include "layers/attr_record.h"
#include "layers/feature.h"
#include "layers/places.h"
#include "layers/types.h"

class CCachedRecordTable;

namespace exporter {

class CBalloonWriter;
class CInsidePoints;
struct StylePlan;

// What every placemark of a run carries besides its geometry. Pointers are non-owning and
// may be null: nothing of that kind is written.
struct PlacemarkParts {
    std::optional<int> namedField;
    std::span<const std::string> dataNames;  // ExtendedData when not empty
    const StylePlan* styles = nullptr;
    // The document holding the shared styles, relative to the one written ("../doc.kml" from a
    // tile); empty when they are in the same document.
    std::string styleDocument;
    const CBalloonWriter* balloon = nullptr;
    TimeFields time;
};

// What writing placemark heads met that the report tells.
struct PlacemarkCounts {
    int namesLeftOut = 0;     // names on, but no row or no value for the placemark
    int timesUnreadable = 0;  // time values that are no date or time; blanks are not counted
    std::string firstUnreadableTime;  // as the table has it
};

// Writes the start of placemarks: the start tag and everything before the geometry, in the
// schema's order (name, description, time, styleUrl, ExtendedData). The document writer and
// any writer of tiles use it alike, so a placemark reads the same wherever it lands.
class CPlacemarkHead final {
public:
    explicit CPlacemarkHead(const PlacemarkParts& parts);

    // region, when not empty, is the placemark's own Region element, after its styleUrl.
    void Write(CKmlWriter& writer, std::int32_t number, const CAttrRecord* record,
               PlacemarkCounts& counts, std::string_view region = {}) const;

private:
    void WriteTime(CKmlWriter& writer, const CAttrRecord* record, PlacemarkCounts& counts) const;

    PlacemarkParts m_parts;
    std::vector<std::string> m_styleUrls;  // one styleUrl line per class
};

// What the placemark writer reads of a run's request: where each record's placemark goes and
// what it draws. The reprojector is non-owning; null leaves positions as they are.
struct PlacemarkOptions {
    GeometryMode geometry = GeometryMode::Pins;
    GeometryStyle style = {};
    LabelPlacement labelPlacement = LabelPlacement::Centroid;
    std::optional<int> heightField = std::nullopt;
    const CReprojector* reprojector = nullptr;
    // Lines and polygons simplified to within this many metres (SimplifyRecord); 0 for none.
    double simplifyMetres = 0.0;
};

// Makes the placemark of one record: where it goes (its label point, reprojected), its
// geometry, and its head (name, balloon, time, style, ExtendedData). Every document of a run, plain
// or cut into tiles, writes its placemarks through this one piece, so that they come out the same
// wherever they land. Holds the last record it prepared; uses the table, the head and the
// reprojector without owning them.
class CPlacemarkWriter final {
public:
    CPlacemarkWriter(const PlacemarkOptions& options, const GeometryContext& context,
                     CCachedRecordTable* table, const CPlacemarkHead& head,
                     PlacemarkCounts& counts);
    CPlacemarkWriter(const CPlacemarkWriter&) = delete;
    CPlacemarkWriter& operator=(const CPlacemarkWriter&) = delete;

    // Fetches the feature's record and builds its placemark. False when the record has no
    // placemark (no position, or one the reprojector cannot move), counted in the report
    // together with what building the geometry did.
    [[nodiscard]] bool Prepare(const CFeature& feature, ExportReport& report);
    // The same with the record fetched already (a lookup in a large table costs more than
    // the rest of a point's placemark); record may be null.
    [[nodiscard]] bool Prepare(const CFeature& feature, const CAttrRecord* record,
                               ExportReport& report);
    // The prepared placemark's extent in the document's coordinates: its pin and its shape.
    [[nodiscard]] Bounds GetExtent() const;
    // The prepared record's attributes; none without a table row.
    [[nodiscard]] const CAttrRecord* GetRecord() const { return m_record; }
    // The table the records come from (may be null), and whether building a placemark reads
    // its record (a height field); without that, a prepared box needs no row.
    [[nodiscard]] CCachedRecordTable* GetTable() const { return m_table; }
    [[nodiscard]] bool BuildsFromRecord() const { return m_options.heightField.has_value(); }
    // Whether preparing reads nothing but the feature, its record and this writer: no
    // reprojector (its PROJ context is this thread's), no inside point, no simplifying (GEOS).
    // A twin may then prepare other records on another thread meanwhile.
    [[nodiscard]] bool PreparesOnAnyThread() const;
    // A writer of the same options, table, head and clamping, to prepare records on another
    // thread while this one prepares others; it counts into a report of its own, which
    // AddPreparedCounts adds to this one's.
    [[nodiscard]] std::unique_ptr<CPlacemarkWriter> Twin() const;
    // The head written from now on: a tile refers to the shared styles in another document.
    void SetHead(const CPlacemarkHead& head) { m_head = &head; }
    // Where inside points come from once set (found ahead, on every core), instead of each
    // being found as its placemark is prepared; null to find them here again.
    void SetInsidePoints(CInsidePoints* points) { m_insidePoints = points; }
    // From now on positions a hair past the edges of longitude/latitude are moved onto them,
    // as tiles are boxes inside those edges; each placemark moved is counted in the report.
    void ClampToWorld() { m_clampToWorld = true; }
    // The prepared record's geometry, and another shape of the same record written instead
    // (a coarser version of it).
    [[nodiscard]] const RecordGeometry& GetGeometry() const { return m_geometry; }
    void ReplaceGeometry(RecordGeometry geometry) { m_geometry = std::move(geometry); }
    // The vertices simplifying left out of the prepared record's shape (--simplify).
    [[nodiscard]] std::int64_t GetVerticesRemoved() const { return m_verticesRemoved; }
    // The Region the placemarks written from now on carry of their own; empty for none.
    void SetRegion(std::string_view region) { m_region = region; }
    // Writes the prepared placemark, counting it and its vertices in the report, what its head
    // met in the counts.
    void Write(CKmlWriter& writer, ExportReport& report);

private:
    // Clamps the prepared pin and geometry; true when any position moved.
    bool ClampPositions();

    PlacemarkOptions m_options;
    GeometryContext m_context;
    CCachedRecordTable* m_table;   // non-owning, may be null
    const CPlacemarkHead* m_head;  // non-owning
    PlacemarkCounts* m_counts;     // non-owning
    bool m_pins;
    bool m_clampToWorld = false;
    std::int32_t m_number = -1;
    const CAttrRecord* m_record = nullptr;  // non-owning, in the table's cache
    Point m_point;
    bool m_hasLabel = false;
    RecordGeometry m_geometry;
    std::int64_t m_verticesRemoved = 0;  // by simplifying the prepared record
    std::string_view m_region;           // non-owning
    std::string m_markup;
    CInsidePoints* m_insidePoints = nullptr;  // non-owning, may be null
};

// Adds what preparing placemarks counted in from (a twin's report) to to.
void AddPreparedCounts(ExportReport& to, const ExportReport& from);

// True for a position inside -180..180, -90..90, give or take the slack places allow.
[[nodiscard]] bool IsLongitudeLatitude(const Point& p);

// Moves a position that lies past -180..180, -90..90 by no more than the slack onto the edge;
// true when it moved. Positions further out are left as they are.
bool ClampToLongitudeLatitude(double& x, double& y);

}  // namespace exporter
