#pragma once

#include "layers/types.h"

class CFeature;

namespace layers {

// The largest coordinate a position may have in a shapefile's own units. Metres, feet and
// degrees alike put the whole Earth well inside it; a value beyond it is a fill value or
// damage (-DBL_MAX, say), never a place.
inline constexpr double kFarthestCoordinate = 1e15;

// How far past -180..180, -90..90 a position may lie and still be longitude/latitude: files
// written from geographic data carry rounding there (a world layer reaching 180.000002), and
// a hundred-thousandth of a degree is about a metre on the ground.
inline constexpr double kLongitudeLatitudeSlack = 1e-5;

// What the coordinates of a position are measured in.
enum class PlaceFrame {
    Source,  // the shapefile's own units
    Wgs84,   // longitude and latitude in degrees, after reprojection
};

// Whether a position can be a place on the Earth: finite, within kFarthestCoordinate in the
// source's units, and within -180..180, -90..90 once in WGS84 (give or take
// kLongitudeLatitudeSlack, as PROJ rounds at the edges too). Every path that writes a position
// goes by this one rule.
[[nodiscard]] bool IsPlace(const Point& p, PlaceFrame frame);

// Whether every vertex its parts hold (every vertex of a point or multipoint) is a place in
// the source's units.
[[nodiscard]] bool HoldsOnlyPlaces(const CFeature& feature);

}  // namespace layers
