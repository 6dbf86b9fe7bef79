/*
 * Turns one feature at a time into a KML placemark in two steps. Prepare finds the label point,
 * builds the shape, moves both through the reprojector, checks, clamps and simplifies them, and
 * keeps the result in the writer; Write then emits the head followed by that result. Write and
 * GetExtent therefore need a Prepare that returned true, and the next Prepare overwrites what they
 * read. Between the two steps a caller may swap the geometry, the head or the Region. Prepare
 * counts skipped records in the report, Write counts finished placemarks.
 */
#include "export/kml/placemark_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "export/geometry/inside_points.h"
#include "export/geometry/simplify.h"
#include "export/kml/balloon_writer.h"
#include "export/kml/geometry_markup.h"
#include "export/kml/kml_text.h"
#include "export/kml/style_markup.h"
#include "export/plan/style_plan.h"
#include "export/source/attribute_values.h"
#include "export/source/reprojector.h"
#include "layers/cached_record_table.h"
#include "layers/geometry_util.h"
#include "layers/places.h"

namespace exporter {

namespace {

// The field's time as KML text; none for a blank or a value that is no date, counting the
// latter.
std::optional<std::string> TimeOf(const CAttrRecord* record, std::optional<int> field,
                                  PlacemarkCounts& counts) {
    // A row shorter than the field's index is treated like a blank, so it does not count as
    // unreadable.
    if (record == nullptr || !field || *field >= record->GetValueCount()) return std::nullopt;
    const std::string_view value = WithoutBlanks(record->GetValue(*field));
    if (value.empty()) return std::nullopt;
    auto time = ParseKmlTime(value);
    if (!time) {
        // The count before this increment tells whether this is the first bad value, so only that
        // one's text is copied.
        if (counts.timesUnreadable++ == 0) counts.firstUnreadableTime = std::string(value);
    }
    return time;
}

// Only polygons get an inside point. When insidePoints is set but has none for the feature, the
// feature's own label point is used, without a second search through CGeometryUtil. False comes
// only when that label point is missing too.
bool FindLabelPoint(const CFeature& feature, LabelPlacement placement, CInsidePoints* insidePoints,
                    Point& point) {
    if (placement == LabelPlacement::Inside && feature.GetKind() == FK_POLYGON) {
        if (insidePoints != nullptr) {
            if (const auto inside = insidePoints->Get(feature)) {
                point = *inside;
                return true;
            }
        } else if (CGeometryUtil::Instance().InsidePoint(feature, point)) {
            return true;
        }
    }
    return feature.GetLabelPoint(point);
}

}  // namespace

// Builds the styleUrl lines once, in class order, so Write can pick one by index. A styleDocument
// of "../doc.kml" gives "../doc.kml#" plus the style id, an empty one just "#" plus the id.
// Without styles the list stays empty, which is what keeps Write from touching the null pointer.
CPlacemarkHead::CPlacemarkHead(const PlacemarkParts& parts) : m_parts(parts) {
    if (m_parts.styles == nullptr) return;
    for (std::size_t i = 0; i < m_parts.styles->classes.size(); ++i) {
        std::string url = "<styleUrl>";
        AppendXmlText(url, m_parts.styleDocument);
        url.append("#")
            .append(StyleId(static_cast<int>(i), m_parts.styles->idPrefix))
            .append("</styleUrl>\r\n");
        m_styleUrls.push_back(std::move(url));
    }
}

void CPlacemarkHead::WriteTime(CKmlWriter& writer, const CAttrRecord* record,
                               PlacemarkCounts& counts) const {
    // A single time field takes precedence: once it is set, begin and end are not read, even if
    // its value turns out blank.
    if (m_parts.time.when) {
        if (const auto when = TimeOf(record, m_parts.time.when, counts)) {
            writer.WriteRaw("<TimeStamp><when>" + *when + "</when></TimeStamp>\r\n");
        }
        return;
    }
    const auto begin = TimeOf(record, m_parts.time.begin, counts);
    const auto end = TimeOf(record, m_parts.time.end, counts);
    if (!begin && !end) return;
    std::string span = "<TimeSpan>";
    // One end is enough, since KML reads a missing begin or end as an open span.
    if (begin) span += "<begin>" + *begin + "</begin>";
    if (end) span += "<end>" + *end + "</end>";
    writer.WriteRaw(span + "</TimeSpan>\r\n");
}

void CPlacemarkHead::Write(CKmlWriter& writer, std::int32_t number, const CAttrRecord* record,
                           PlacemarkCounts& counts, std::string_view region) const {
    writer.BeginPlacemark();
    if (m_parts.namedField) {
        if (record != nullptr && *m_parts.namedField < record->GetValueCount()) {
            writer.WriteName(record->GetValue(*m_parts.namedField));
        } else {
            ++counts.namesLeftOut;
        }
    }
    if (m_parts.balloon != nullptr && record != nullptr) m_parts.balloon->Write(writer, *record);
    if (m_parts.time.Any()) WriteTime(writer, record, counts);
    if (!m_styleUrls.empty()) {
        // ClassOf must give an index into the plan's classes, as the list holds one line for each
        // of them.
        writer.WriteRaw(m_styleUrls[static_cast<std::size_t>(m_parts.styles->ClassOf(number))]);
    }
    if (!region.empty()) writer.WriteRaw(region);
    if (!m_parts.dataNames.empty() && record != nullptr) {
        writer.WriteExtendedData(m_parts.dataNames, *record);
    }
}

bool IsLongitudeLatitude(const Point& p) { return layers::IsPlace(p, layers::PlaceFrame::Wgs84); }

// False has two meanings: the position was already inside the edges, or it lies beyond the slack
// and was left alone. A longitude just past 180 but within the slack becomes exactly 180 and gives
// true.
bool ClampToLongitudeLatitude(double& x, double& y) {
    if (!IsLongitudeLatitude({x, y})) return false;
    const double clampedX = std::clamp(x, -180.0, 180.0);
    const double clampedY = std::clamp(y, -90.0, 90.0);
    const bool moved = clampedX != x || clampedY != y;
    x = clampedX;
    y = clampedY;
    return moved;
}

CPlacemarkWriter::CPlacemarkWriter(const PlacemarkOptions& options, const GeometryContext& context,
                                   CCachedRecordTable* table, const CPlacemarkHead& head,
                                   PlacemarkCounts& counts)
    : m_options(options),
      m_context(context),
      m_table(table),
      m_head(&head),
      m_counts(&counts),
      m_pins(options.geometry == GeometryMode::Pins) {}

bool CPlacemarkWriter::Prepare(const CFeature& feature, ExportReport& report) {
    // Every record is fetched, named or not, so the table ends the run holding them all.
    return Prepare(feature, m_table != nullptr ? m_table->Get(feature.GetNumber()) : nullptr,
                   report);
}

// After a false return the members may hold a mix of this record and the one before, so the result
// must not be written.
bool CPlacemarkWriter::Prepare(const CFeature& feature, const CAttrRecord* record,
                               ExportReport& report) {
    m_number = feature.GetNumber();
    m_record = record;
    const bool reproject = m_options.reprojector != nullptr;
    // A record with a coordinate that cannot be a place has no placemark at all: its pin and
    // its shape would be hundreds of digits of nonsense, or a point in the middle of nowhere.
    const auto notAPlace = [&] {
        ++report.skippedRecords;
        // Keeps the lowest record number, not the first met. The stored number means nothing while
        // the count is 0, hence the test of the count first.
        if (report.notPlaces++ == 0 || m_number < report.firstNotPlace) {
            report.firstNotPlace = m_number;
        }
        return false;
    };
    if (!layers::HoldsOnlyPlaces(feature)) return notAPlace();
    // A point feature drawn as a shape already marks its own place, so it gets no extra label; in
    // pin mode every kind needs one.
    const bool wantLabel =
        m_options.geometry != GeometryMode::Shapes && !(!m_pins && feature.GetKind() == FK_POINT);
    m_hasLabel =
        wantLabel && FindLabelPoint(feature, m_options.labelPlacement, m_insidePoints, m_point);
    if (m_pins && !m_hasLabel) {
        ++report.skippedRecords;
        return false;
    }
    // The label point is found in source coordinates, then moved as a whole.
    if (m_hasLabel && reproject && !m_options.reprojector->Transform(m_point)) {
        if (m_pins) {
            ++report.skippedRecords;
            ++report.notReprojected;
            return false;
        }
        // With shapes, a label that cannot be moved is dropped and the record goes on with its
        // geometry alone.
        m_hasLabel = false;
    }
    if (m_hasLabel && reproject && !layers::IsPlace(m_point, layers::PlaceFrame::Wgs84)) {
        return notAPlace();
    }
    if (!m_pins) {
        // The height must be in the context before BuildGeometry receives it; a missing or
        // non-numeric value gives 0.
        m_context.height = NumberIn(m_record, m_options.heightField).value_or(0.0);
        if (!BuildGeometry(feature, m_context, m_options.reprojector, m_geometry,
                           report.geometry)) {
            ++report.skippedRecords;
            ++report.notReprojected;
            return false;
        }
        if (m_geometry.Empty()) {
            ++report.skippedRecords;
            return false;
        }
        // Testing the two corners of the extent covers all the positions that went into it,
        // because each lies between them.
        if (reproject) {
            const Bounds extent = GetExtent();
            if (!layers::IsPlace({extent.xmin, extent.ymin}, layers::PlaceFrame::Wgs84) ||
                !layers::IsPlace({extent.xmax, extent.ymax}, layers::PlaceFrame::Wgs84)) {
                return notAPlace();
            }
        }
        // Shapes are judged by the context as a whole, pins by their own point; either way a
        // record adds at most one.
        if (!m_context.geographic) ++report.outOfRangePoints;
    } else if (!IsLongitudeLatitude(m_point)) {
        ++report.outOfRangePoints;
    }
    if (m_clampToWorld && ClampPositions()) ++report.clampedPlacemarks;
    // The writer is reused, so without this reset a record that is not simplified would add the
    // previous record's count in Write.
    m_verticesRemoved = 0;
    if (!m_pins && m_options.simplifyMetres > 0.0) {
        m_verticesRemoved =
            SimplifyRecord(m_geometry, m_options.simplifyMetres, m_context.geographic);
    }
    return true;
}

bool CPlacemarkWriter::PreparesOnAnyThread() const {
    return m_options.reprojector == nullptr && m_options.labelPlacement != LabelPlacement::Inside &&
           (m_pins || m_options.simplifyMetres <= 0.0);
}

// The inside points and the Region are not passed on. Both writers point at the same counts, but
// only Write changes those, so a twin that just prepares leaves them alone.
std::unique_ptr<CPlacemarkWriter> CPlacemarkWriter::Twin() const {
    auto twin =
        std::make_unique<CPlacemarkWriter>(m_options, m_context, m_table, *m_head, *m_counts);
    twin->m_clampToWorld = m_clampToWorld;
    return twin;
}

void AddPreparedCounts(ExportReport& to, const ExportReport& from) {
    // Must run before the sums below, because a zero count in the target marks its first number as
    // unset. Merging a first number of 40 into an empty report gives 40; merging 12 after that
    // gives 12.
    if (from.notPlaces > 0 && (to.notPlaces == 0 || from.firstNotPlace < to.firstNotPlace)) {
        to.firstNotPlace = from.firstNotPlace;
    }
    for (int ExportReport::*const count :
         {&ExportReport::skippedRecords, &ExportReport::notPlaces, &ExportReport::notReprojected,
          &ExportReport::outOfRangePoints, &ExportReport::clampedPlacemarks}) {
        to.*count += from.*count;
    }
    AddGeometryCounts(to.geometry, from.geometry);
}

bool CPlacemarkWriter::ClampPositions() {
    bool moved = false;
    if (m_hasLabel) moved = ClampToLongitudeLatitude(m_point.x, m_point.y);
    if (m_pins) return moved;
    const auto clampPath = [&moved](Path& path) {
        // The clamp call stands before the "or": the other way round, the first moved vertex would
        // stop the rest from being clamped.
        for (Vertex& v : path) moved = ClampToLongitudeLatitude(v.x, v.y) || moved;
    };
    clampPath(m_geometry.points);
    for (Path& line : m_geometry.lines) clampPath(line);
    for (PolygonPaths& polygon : m_geometry.polygons) {
        clampPath(polygon.outer);
        for (Path& hole : polygon.holes) clampPath(hole);
    }
    return moved;
}

// With neither label nor vertices the result stays kEmptyBounds.
Bounds CPlacemarkWriter::GetExtent() const {
    Bounds b = kEmptyBounds;
    if (m_hasLabel) ExtendBounds(b, m_point.x, m_point.y);
    if (!m_pins) {
        for (const Vertex& v : m_geometry.points) ExtendBounds(b, v.x, v.y);
        for (const Path& line : m_geometry.lines) {
            for (const Vertex& v : line) ExtendBounds(b, v.x, v.y);
        }
        // Holes lie inside their outer ring.
        for (const PolygonPaths& polygon : m_geometry.polygons) {
            for (const Vertex& v : polygon.outer) ExtendBounds(b, v.x, v.y);
        }
    }
    return b;
}

void CPlacemarkWriter::Write(CKmlWriter& writer, ExportReport& report) {
    // The Region is held as a view, so the string given to SetRegion must stay alive and unchanged
    // until this call.
    m_head->Write(writer, m_number, m_record, *m_counts, m_region);
    if (m_pins) {
        writer.WritePoint(m_point);
    } else {
        m_markup.clear();
        AppendGeometry(m_markup, m_geometry, m_hasLabel ? &m_point : nullptr, m_options.style,
                       report.geometry);
        writer.WriteRaw(m_markup);
        // Added here rather than in Prepare, so a record prepared but never written leaves no
        // trace in this total.
        report.geometry.verticesRemoved += m_verticesRemoved;
    }
    writer.EndPlacemark();
    ++report.placemarks;
}

}  // namespace exporter
