#pragma once

#include <string>

#include "export/geometry/record_geometry.h"
#include "export/run_request.h"
#include "layers/types.h"

namespace exporter {

// Appends the geometry element of a placemark: the record's geometry, and in Both mode a Point
// at label as well (in one MultiGeometry); label may be null.
void AppendGeometry(std::string& out, const RecordGeometry& geometry, const Point* label,
                    const GeometryStyle& style, GeometryCounts& counts);

// A Point element at a position, in the style's precision (pins: no altitude).
void AppendPoint(std::string& out, const Vertex& vertex, const GeometryStyle& style);

}  // namespace exporter
