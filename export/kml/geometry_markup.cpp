/*
 * Builds the KML geometry element of one placemark as text appended to a caller's string.
 * AppendGeometry walks the points, lines, polygons and optional label, and the helpers share one
 * style for decimals, altitude and extrusion. Each coordinate list goes through AppendCoordinates,
 * the one place that counts written vertices, so the totals in GeometryCounts grow as markup is
 * made.
 */
#include "export/kml/geometry_markup.h"

#include "export/kml/kml_text.h"

namespace exporter {

namespace {

// Tuples are parted by one blank and their numbers by bare commas, since a blank inside a tuple
// would split it. The height is written only when the altitude mode uses it: (1, 2, 5) at
// precision 1 gives "1.0,2.0" under Clamp and "1.0,2.0,5.0" otherwise.
void AppendCoordinates(std::string& out, const Vertex* vertices, std::size_t count,
                       const GeometryStyle& style, GeometryCounts& counts) {
    out.append("<coordinates>");
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back(' ');
        AppendFixed(out, vertices[i].x, style.precision);
        out.push_back(',');
        AppendFixed(out, vertices[i].y, style.precision);
        if (style.altitude != AltitudeMode::Clamp) {
            out.push_back(',');
            AppendFixed(out, vertices[i].z, style.precision);
        }
    }
    out.append("</coordinates>\r\n");
    counts.verticesWritten += static_cast<std::int64_t>(count);
}

// extrude, tessellate and altitudeMode, in the order the schema gives them.
void AppendHeightElements(std::string& out, const GeometryStyle& style, bool onTheGround) {
    if (style.extrude) out.append("<extrude>1</extrude>\r\n");
    switch (style.altitude) {
        case AltitudeMode::Clamp:
            // Lines and polygons pass onTheGround: tessellate makes a long edge follow the
            // terrain, which a point has no use for.
            if (onTheGround) out.append("<tessellate>1</tessellate>\r\n");
            break;
        case AltitudeMode::Absolute: out.append("<altitudeMode>absolute</altitudeMode>\r\n"); break;
        case AltitudeMode::Relative:
            out.append("<altitudeMode>relativeToGround</altitudeMode>\r\n");
            break;
    }
}

void AppendPointElement(std::string& out, const Vertex& vertex, const GeometryStyle& style,
                        GeometryCounts& counts) {
    out.append("<Point>\r\n");
    AppendHeightElements(out, style, false);
    AppendCoordinates(out, &vertex, 1, style, counts);
    out.append("</Point>\r\n");
}

void AppendRing(std::string& out, std::string_view boundary, const Path& ring,
                const GeometryStyle& style, GeometryCounts& counts) {
    out.append("<").append(boundary).append(">\r\n<LinearRing>\r\n");
    AppendCoordinates(out, ring.data(), ring.size(), style, counts);
    out.append("</LinearRing>\r\n</").append(boundary).append(">\r\n");
}

}  // namespace

// The count goes to a local that is dropped, so the caller's totals don't include this vertex.
void AppendPoint(std::string& out, const Vertex& vertex, const GeometryStyle& style) {
    GeometryCounts unused;
    AppendPointElement(out, vertex, style, unused);
}

void AppendGeometry(std::string& out, const RecordGeometry& geometry, const Point* label,
                    const GeometryStyle& style, GeometryCounts& counts) {
    // The label counts as a member: one polygon with a label makes 2 and needs the MultiGeometry
    // wrapper, because a Placemark takes a single geometry element. One polygon alone goes in bare
    // unless alwaysMulti is set.
    const std::size_t members = geometry.points.size() + geometry.lines.size() +
                                geometry.polygons.size() + (label != nullptr ? 1 : 0);
    const bool multi = geometry.alwaysMulti || members > 1;
    if (multi) out.append("<MultiGeometry>\r\n");
    for (const Vertex& point : geometry.points) AppendPointElement(out, point, style, counts);
    for (const Path& line : geometry.lines) {
        out.append("<LineString>\r\n");
        AppendHeightElements(out, style, true);
        AppendCoordinates(out, line.data(), line.size(), style, counts);
        out.append("</LineString>\r\n");
    }
    for (const PolygonPaths& polygon : geometry.polygons) {
        out.append("<Polygon>\r\n");
        AppendHeightElements(out, style, true);
        AppendRing(out, "outerBoundaryIs", polygon.outer, style, counts);
        for (const Path& hole : polygon.holes)
            AppendRing(out, "innerBoundaryIs", hole, style, counts);
        out.append("</Polygon>\r\n");
    }
    if (label != nullptr) {
        // The pin that carries the name stays on the ground whatever the shape does.
        GeometryStyle pin = style;
        // Clamp also drops the height from the coordinates, so the 0.0 below isn't written.
        pin.altitude = AltitudeMode::Clamp;
        pin.extrude = false;
        AppendPointElement(out, {label->x, label->y, 0.0}, pin, counts);
    }
    if (multi) out.append("</MultiGeometry>\r\n");
}

}  // namespace exporter
