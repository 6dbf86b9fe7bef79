#include "export/source/input_positions.h"

#include <atomic>

#include "export/kml/placemark_writer.h"
#include "export/source/reprojector.h"
#include "layers/shape_file_layer.h"

namespace exporter {

InputPositions CheckPositions(const std::string& shapePath) {
    InputPositions positions;
    if (const auto wkt = ReadPrjFor(shapePath)) {
        if (IsGeographicCrs(*wkt) == false) {
            positions.kind = PositionKind::Projected;
            positions.crsName = CrsNameOf(*wkt).value_or("");
            return positions;
        }
    }
    const std::atomic<bool> cancel{false};
    CShapeFileLayer layer("shp", shapePath);
    layer.SetReadOptions({true, true});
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
