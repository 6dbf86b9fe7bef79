#pragma once

#include <cstdint>
#include <string_view>

// Why a shape-file layer did not open.
enum class ShapeOpenError {
    None,
    NotFound,
    BadExtension,     // not exactly ".shp" or ".SHP"
    MissingIndex,     // no .shx beside the .shp
    Unreadable,       // shapelib could not read the headers
    UnsupportedType,  // anything but point, polyline and polygon
    Damaged,          // opened, but a record the index lists cannot be read
    ShortIndex,       // the .shx lists fewer records than the .shp or the .dbf holds
    NotWalkable,      // no index to go by, and the .shp's records do not follow one another
    OtherRecordType,  // a record's shape type is not the file's, and is not read here
};

// A record whose shape type is not the one the file's header names.
struct RecordOfType {
    int32_t number = -1;
    int shapeType = 0;  // the record's own type code
};

// The name of a shapefile type code ("PointZ", "MultiPatch"), for messages.
[[nodiscard]] std::string_view ShapeTypeName(int shapeType);
