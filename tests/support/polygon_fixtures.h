#pragma once

#include <string>
#include <vector>

#include "tests/support/shapefile_writer.h"

namespace testsupport {

// A record and what it stands for.
struct NamedShape {
    std::string name;
    ShapeRecord record;
};

// Countries as a world-borders file has them, made up from a fixed seed (the same on every
// run), in degrees, outer rings clockwise and holes counter-clockwise: a ragged main land, an
// archipelago around a main island, scattered atolls of equal size, long thin and curved
// countries, a horseshoe, a country around an enclave and one around two, a lake as large
// as the land around it, a fjord coast, a spiral, a sliver, a spiky star, and a parcel in
// metres far from the origin.
[[nodiscard]] std::vector<NamedShape> WorldLikeShapes();

// Polygons made the way the benchmark makes polygons_200k: single clockwise rings of 4 to 19
// corners at falling angles, each corner at its own distance from the centre, in longitude
// 124..132 and latitude 33..39.
[[nodiscard]] std::vector<ShapeRecord> BenchLikePolygons(int count);

}  // namespace testsupport
