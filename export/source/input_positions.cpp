/*
 * Judges from the .prj, and failing that from the header's extent, whether a shapefile holds
 * longitude/latitude positions.
 */
#include "export/source/input_positions.h"

#include <atomic>

#include "export/kml/placemark_writer.h"
#include "export/source/reprojector.h"
#include "layers/shape_file_layer.h"

namespace exporter {

InputPositions CheckPositions(const std::string& shapePath) {
    return CheckPositions(CShapefileSource::Beside(shapePath));
}

InputPositions CheckPositions(const std::shared_ptr<const CShapefileSource>& source) {
    InputPositions positions;
    if (const auto wkt = ReadPrj(*source)) {
        // An empty answer does not equal false, so a .prj that PROJ cannot read goes on to the
        // extent.
        if (IsGeographicCrs(*wkt) == false) {
            positions.kind = PositionKind::Projected;
            positions.crsName = CrsNameOf(*wkt).value_or("");
            return positions;
        }
    }
    const std::atomic<bool> cancel{false};
    CShapeFileLayer layer("shp", source);
    layer.SetReadOptions({true, true});
    // A layer that fails to open or has no records has no extent worth testing, so the default
    // kind stands.
    if (!layer.Open(&cancel, 0, 1) || layer.GetRecordCount() == 0) return positions;
    Bounds extent;
    layer.GetBounds(extent);
    if (!IsLongitudeLatitude({extent.xmin, extent.ymin}) ||
        !IsLongitudeLatitude({extent.xmax, extent.ymax})) {
        positions.kind = PositionKind::OutOfRange;
    }
    return positions;
}

}  // namespace exporter
