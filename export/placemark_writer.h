#pragma once

#include <optional>
#include <span>
#include <string>

#include "export/export_run.h"
#include "export/kml_geometry.h"
#include "export/kml_writer.h"
#include "layers/attr_record.h"
#include "layers/feature.h"
#include "layers/types.h"

class CCachedRecordTable;

namespace exporter {

// Makes the placemark of one record: where it goes (its label point, reprojected), its
// geometry, name and ExtendedData. Every document of a run, plain or cut into tiles, writes its
// placemarks through this one piece, so that they come out the same wherever they land. Holds
// the last record it prepared; uses the table, the names and the request without owning them.
class CPlacemarkWriter final {
public:
    CPlacemarkWriter(const ExportRequest& request, const GeometryContext& context,
                     CCachedRecordTable* table, std::optional<int> namedField,
                     std::span<const std::string> dataNames);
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
    // Writes the prepared placemark, counting it, its left-out name and its vertices.
    void Write(CKmlWriter& writer, ExportReport& report);

private:
    const ExportRequest& m_request;
    GeometryContext m_context;
    CCachedRecordTable* m_table;  // non-owning, may be null
    std::optional<int> m_namedField;
    std::span<const std::string> m_dataNames;
    bool m_pins;
    const CAttrRecord* m_record = nullptr;  // non-owning, in the table's cache
    Point m_point;
    bool m_hasLabel = false;
    RecordGeometry m_geometry;
    std::string m_markup;
};

// The number a field of the record holds; none when the field is empty or not a number.
[[nodiscard]] std::optional<double> NumberIn(const CAttrRecord* record, std::optional<int> field);

// True for a position inside -180..180, -90..90.
[[nodiscard]] bool IsLongitudeLatitude(const Point& p);

}  // namespace exporter
