#include "layers/places.h"

#include <cmath>

#include "layers/feature.h"

namespace layers {

bool IsPlace(const Point& p, PlaceFrame frame) {
    // Written so that a NaN fails every comparison and so every test.
    if (frame == PlaceFrame::Wgs84) {
        constexpr double kSlack = kLongitudeLatitudeSlack;
        return p.x >= -180.0 - kSlack && p.x <= 180.0 + kSlack && p.y >= -90.0 - kSlack &&
               p.y <= 90.0 + kSlack;
    }
    return std::fabs(p.x) <= kFarthestCoordinate && std::fabs(p.y) <= kFarthestCoordinate;
}

bool HoldsOnlyPlaces(const CFeature& feature) {
    // The vertices the parts hold, which are what labels and shapes are made of; points and
    // multipoints have no parts and hold them all.
    const int parts = feature.GetPartCount();
    if (parts == 0) {
        const int count = feature.GetVertexCount();
        for (int i = 0; i < count; ++i) {
            Point v;
            feature.GetVertex(i, v);
            if (!IsPlace(v, PlaceFrame::Source)) return false;
        }
        return true;
    }
    for (int p = 0; p < parts; ++p) {
        const int count = feature.GetPartVertexCount(p);
        for (int i = 0; i < count; ++i) {
            Point v;
            feature.GetPartVertex(p, i, v);
            if (!IsPlace(v, PlaceFrame::Source)) return false;
        }
    }
    return true;
}

}  // namespace layers
