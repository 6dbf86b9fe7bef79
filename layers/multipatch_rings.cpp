#include "layers/multipatch_rings.h"

#include <algorithm>
#include <vector>

#include "layers/shoelace.h"

namespace layers {

namespace {

enum class Winding { AsStored, Clockwise, CounterClockwise };

struct Rings {
    std::vector<int> starts;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;

    // One ring over the patch's vertices at these indexes, turned round when its winding is
    // not the one wanted.
    void Add(const SHPObject& patch, std::vector<int> ring, Winding winding) {
        const double twiceArea = TwiceSignedArea(ring.size(), [&](std::size_t i) {
            return Point{patch.padfX[ring[i]], patch.padfY[ring[i]]};
        });
        if ((winding == Winding::Clockwise && twiceArea > 0.0) ||
            (winding == Winding::CounterClockwise && twiceArea < 0.0)) {
            std::reverse(ring.begin(), ring.end());
        }
        starts.push_back(static_cast<int>(x.size()));
        for (const int vertex : ring) {
            x.push_back(patch.padfX[vertex]);
            y.push_back(patch.padfY[vertex]);
            z.push_back(patch.padfZ != nullptr ? patch.padfZ[vertex] : 0.0);
        }
    }
};

std::vector<int> Run(int start, int end) {
    std::vector<int> run;
    for (int i = start; i < end; ++i) run.push_back(i);
    return run;
}

}  // namespace

ShpObjectPtr MultiPatchAsRings(const SHPObject& patch) {
    Rings rings;
    const int parts = patch.nParts;
    for (int part = 0; part < parts; ++part) {
        const int start = patch.panPartStart[part];
        const int end = part + 1 < parts ? patch.panPartStart[part + 1] : patch.nVertices;
        const int type = patch.panPartType != nullptr ? patch.panPartType[part] : SHPP_RING;
        if (end <= start) continue;
        switch (type) {
            case SHPP_TRISTRIP:
            case SHPP_TRIFAN:
                for (int i = start; i + 2 < end; ++i) {
                    const int first = type == SHPP_TRISTRIP ? i : start;
                    rings.Add(patch, {first, i + 1, i + 2, first}, Winding::Clockwise);
                }
                break;
            case SHPP_OUTERRING:
            case SHPP_FIRSTRING: rings.Add(patch, Run(start, end), Winding::Clockwise); break;
            case SHPP_INNERRING:
                rings.Add(patch, Run(start, end), Winding::CounterClockwise);
                break;
            default:
                // A ring of unknown role: its own winding says outer or hole.
                rings.Add(patch, Run(start, end), Winding::AsStored);
                break;
        }
    }
    if (rings.x.empty()) {
        // Strips and fans too short for a triangle: their vertices still say where they are.
        if (patch.nVertices <= 0) return nullptr;
        rings.Add(patch, Run(0, patch.nVertices), Winding::AsStored);
    }
    // Every part becomes a plain ring, so winding alone tells outer rings from holes, as in a
    // polygon file.
    const std::vector<int> types(rings.starts.size(), SHPP_RING);
    return ShpObjectPtr(SHPCreateObject(SHPT_MULTIPATCH, patch.nShapeId,
                                        static_cast<int>(rings.starts.size()), rings.starts.data(),
                                        types.data(), static_cast<int>(rings.x.size()),
                                        rings.x.data(), rings.y.data(), rings.z.data(), nullptr));
}

}  // namespace layers
