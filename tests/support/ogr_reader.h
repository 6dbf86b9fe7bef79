#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One feature's geometry as GDAL reads it, summed over its members.
struct OgrShape {
    int points = 0;
    int lines = 0;
    int polygons = 0;
    int holes = 0;
    std::int64_t vertices = 0;  // every position, ring closures included
    double area = 0.0;          // polygons' outer areas less their holes', in coordinate units
    double zSum = 0.0;          // the heights of every position
    // Outer rings that run counter-clockwise and holes that run clockwise.
    int ringsWoundForKml = 0;
    double xmin = 0.0;
    double xmax = 0.0;
};

// Whether GDAL's ogrinfo can be run.
[[nodiscard]] bool OgrInfoAvailable();

// The features of a file (shapefile, KML) as `ogrinfo -ro -al -q` prints them, in order;
// none when ogrinfo fails or prints a geometry this reader does not know.
[[nodiscard]] std::optional<std::vector<OgrShape>> ReadWithOgr(const std::string& path);

// One layer as `ogrinfo -ro -al` lists it: its name, how many features, and the values of one
// text field of each (the shapefile's label field, or a document's Name).
struct OgrLayer {
    std::string name;
    int features = 0;
    std::vector<std::string> values;
    bool operator==(const OgrLayer&) const = default;
};

// The layers of a file in the order GDAL lists them, with the values of field (any case); none
// when ogrinfo fails.
[[nodiscard]] std::optional<std::vector<OgrLayer>> ReadLayersWithOgr(const std::string& path,
                                                                     const std::string& field);

}  // namespace testsupport
