#pragma once

#include <memory>
#include <string>

#include "layers/shapefile_source.h"

namespace exporter {

// What kind of positions a shapefile holds, as far as can be told before reading its records.
enum class PositionKind {
    LongitudeLatitude,  // a geographic .prj, or none and an extent inside -180..180, -90..90
    Projected,          // the .prj names a projection
    OutOfRange,         // no usable .prj, and the header's extent is no longitude/latitude
};

struct InputPositions {
    PositionKind kind = PositionKind::LongitudeLatitude;
    std::string crsName;  // the projection's name, when PROJ gives one
};

// Reads the .prj beside the shapefile and the extent in its header. A shapefile that cannot
// be opened counts as longitude/latitude: the run itself says what is wrong with it.
[[nodiscard]] InputPositions CheckPositions(const std::string& shapePath);
// The same for a shapefile's source, wherever its files are.
[[nodiscard]] InputPositions CheckPositions(const std::shared_ptr<const CShapefileSource>& source);

}  // namespace exporter
