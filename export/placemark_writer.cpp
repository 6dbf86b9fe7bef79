/*
 * Turns one feature at a time into a KML placemark, in two steps that share the members. Prepare
 * settles the label point and the geometry and counts a record it has to drop; GetExtent and Write
 * then read what it left, so they belong after a Prepare that returned true and before the next
 * one. In pin mode the label point is the whole placemark and no geometry is built.
 */
#include "export/placemark_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "export/reprojector.h"
#include "layers/cached_record_table.h"
#include "layers/geometry_util.h"

namespace exporter {

namespace {

// Polygons may ask for a point inside them; when InsidePoint finds none, or for other kinds, the
// feature's own label point serves.
bool FindLabelPoint(const CFeature& feature, LabelPlacement placement, Point& point) {
    if (placement == LabelPlacement::Inside && feature.GetKind() == FK_POLYGON &&
        CGeometryUtil::Instance().InsidePoint(feature, point)) {
        return true;
    }
    return feature.GetLabelPoint(point);
}

void Extend(Bounds& b, double x, double y) {
    b.xmin = std::min(b.xmin, x);
    b.ymin = std::min(b.ymin, y);
    b.xmax = std::max(b.xmax, x);
    b.ymax = std::max(b.ymax, y);
}

}  // namespace

// The limits themselves count as inside; a NaN coordinate fails its comparisons and gives false.
bool IsLongitudeLatitude(const Point& p) {
    return p.x >= -180.0 && p.x <= 180.0 && p.y >= -90.0 && p.y <= 90.0;
}

// Reads a leading number and ignores what follows: "12.5 m" gives 12.5, "abc" none. Infinities,
// NaN and overflowing values such as "1e999" give none too.
std::optional<double> NumberIn(const CAttrRecord* record, std::optional<int> field) {
    if (record == nullptr || !field || *field < 0 || *field >= record->GetValueCount()) {
        return std::nullopt;
    }
    const std::string value(record->GetValue(*field));
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || !std::isfinite(number)) return std::nullopt;
    return number;
}

CPlacemarkWriter::CPlacemarkWriter(const ExportRequest& request, const GeometryContext& context,
                                   CCachedRecordTable* table, std::optional<int> namedField,
                                   std::span<const std::string> dataNames)
    : m_request(request),
      m_context(context),
      m_table(table),
      m_namedField(namedField),
      m_dataNames(dataNames),
      m_pins(request.geometry == GeometryMode::Pins) {}

bool CPlacemarkWriter::Prepare(const CFeature& feature, ExportReport& report) {
    // Every record is fetched, named or not, so the table ends the run holding them all.
    return Prepare(feature, m_table != nullptr ? m_table->Get(feature.GetNumber()) : nullptr,
                   report);
}

bool CPlacemarkWriter::Prepare(const CFeature& feature, const CAttrRecord* record,
                               ExportReport& report) {
    m_record = record;
    // Outside pin mode a point feature gets no separate label, as its geometry comes from
    // BuildGeometry.
    const bool wantLabel =
        m_request.geometry != GeometryMode::Shapes && !(!m_pins && feature.GetKind() == FK_POINT);
    m_hasLabel = wantLabel && FindLabelPoint(feature, m_request.labelPlacement, m_point);
    if (m_pins && !m_hasLabel) {
        ++report.skippedRecords;
        return false;
    }
    // The label point is found in source coordinates, then moved as a whole.
    if (m_hasLabel && m_request.reprojector != nullptr &&
        !m_request.reprojector->Transform(m_point)) {
        // A pin is nothing without its position, but a shape can still be written without its
        // label.
        if (m_pins) {
            ++report.skippedRecords;
            ++report.notReprojected;
            return false;
        }
        m_hasLabel = false;
    }
    if (!m_pins) {
        // Set anew for each feature, since m_context outlives the call and would otherwise carry
        // the previous record's height over.
        m_context.height = NumberIn(m_record, m_request.heightField).value_or(0.0);
        if (!BuildGeometry(feature, m_context, m_request.reprojector, m_geometry,
                           report.geometry)) {
            ++report.skippedRecords;
            ++report.notReprojected;
            return false;
        }
        // Geometry that came out empty is skipped but not counted as a reprojection failure.
        if (m_geometry.Empty()) {
            ++report.skippedRecords;
            return false;
        }
        // Out-of-range placemarks are counted yet still written. Shapes go by the context's flag,
        // one count per placemark; pins are tested point by point.
        if (!m_context.geographic) ++report.outOfRangePoints;
    } else if (!IsLongitudeLatitude(m_point)) {
        ++report.outOfRangePoints;
    }
    return true;
}

// Starts inside out, so the first point sets all four sides; with no points the box stays that
// way.
Bounds CPlacemarkWriter::GetExtent() const {
    constexpr double kInf = HUGE_VAL;
    Bounds b{kInf, kInf, -kInf, -kInf};
    if (m_hasLabel) Extend(b, m_point.x, m_point.y);
    if (!m_pins) {
        for (const Vertex& v : m_geometry.points) Extend(b, v.x, v.y);
        for (const Path& line : m_geometry.lines) {
            for (const Vertex& v : line) Extend(b, v.x, v.y);
        }
        // Holes lie inside their outer ring.
        for (const PolygonPaths& polygon : m_geometry.polygons) {
            for (const Vertex& v : polygon.outer) Extend(b, v.x, v.y);
        }
    }
    return b;
}

void CPlacemarkWriter::Write(CKmlWriter& writer, ExportReport& report) {
    writer.BeginPlacemark();
    if (m_namedField) {
        // A missing row or a row too short for the field leaves the placemark unnamed.
        if (m_record != nullptr && *m_namedField < m_record->GetValueCount()) {
            writer.WriteName(m_record->GetValue(*m_namedField));
        } else {
            ++report.namesLeftOut;
        }
    }
    if (m_request.writeAttributes && m_record != nullptr && !m_dataNames.empty()) {
        writer.WriteExtendedData(m_dataNames, *m_record);
    }
    if (m_pins) {
        writer.WritePoint(m_point);
    } else {
        m_markup.clear();
        AppendGeometry(m_markup, m_geometry, m_hasLabel ? &m_point : nullptr, m_request.style,
                       report.geometry);
        writer.WriteRaw(m_markup);
    }
    writer.EndPlacemark();
    ++report.placemarks;
}

}  // namespace exporter
