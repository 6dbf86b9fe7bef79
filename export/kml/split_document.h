#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/plan/row_index.h"
#include "export/run_request.h"
#include "layers/feature_list.h"
#include "layers/types.h"
#include "platform/notice.h"

class CCachedRecordTable;

namespace exporter {

// One part of a split document: the placemarks it holds (indexes into the SplitPlacemarks, in
// the order they were written) and, once WritePart has written it, how many vertices they show
// and where they lie.
struct DocumentPart {
    std::vector<std::uint32_t> items;
    int placemarks = 0;
    std::int64_t vertices = 0;
    Bounds box;
};

// One placemark of a split document, written already: where its markup lies in the files of
// placemarks (which one, and where in it) and the layer it belongs to.
struct SplitPlacemark {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t layer = 0;
    std::uint32_t file = 0;
};

// Where placemarks are drawn and the vertices each shows, in the order they were written: what
// PlanParts cuts them by.
struct SplitPlaces {
    std::vector<Bounds> boxes;
    std::vector<std::int64_t> vertices;
};

// A split document's placemarks, written already, in the order written: each one's markup
// and its place, kept apart, as the plan reads the places alone.
struct SplitPlacemarks {
    std::vector<SplitPlacemark> marks;
    SplitPlaces places;

    [[nodiscard]] std::size_t size() const { return marks.size(); }
    [[nodiscard]] bool empty() const { return marks.empty(); }
    void reserve(std::size_t count);
    // later's placemarks after these.
    void Append(const SplitPlacemarks& later);
};

// The features one writer of split placemarks takes: those at positions first to end - 1 of
// the layer's list (end past the list: to its end), their markup going to the file of
// placemarks numbered file. rowsHeld: the table holds every row they need, and the writers
// sharing it look them up without its lock.
struct SplitStretch {
    std::size_t first = 0;
    std::size_t end = SIZE_MAX;
    std::uint32_t file = 0;
    bool rowsHeld = false;
};

// A layer of a split document of many: the Folder its placemarks go in (name in UTF-8) and
// what opens that Folder (its legend).
struct SplitLayer {
    std::string name;
    std::string_view overlay;
};

// Writes a layer's placemarks (those of stretch) through writer in file order, with nothing
// around them, and adds each placemark written to written, as of that layer. Each
// placemark is made once, here; the parts copy its markup. Records come from rows when given,
// else from table (may be null); writers of other stretches of the same table at once find its
// cache made room for already.
// Once cancel is set the writing stops before the next placemark, the layer unfinished.
void WriteSplitPlacemarks(CKmlWriter& writer, const CFeatureList& features,
                          CCachedRecordTable* table, const CRowIndex* rows,
                          CPlacemarkWriter& placemarks, GeometryMode geometry, std::uint32_t layer,
                          SplitPlacemarks& written, platform::INoticeTarget* target,
                          ExportReport& report, CancelFlag cancel = nullptr,
                          SplitStretch stretch = {});

// Cuts the written placemarks, by their places, into parts of at most maxPlacemarks and
// maxVertices each (0: no limit), each a run of the quadtree order over every layer
// (SplitAlongQuadtree). Every placemark is in exactly one part. The same parts on any number
// of threads (0: one per usable core).
[[nodiscard]] std::vector<DocumentPart> PlanParts(const SplitPlaces& places,
                                                  std::int64_t maxPlacemarks,
                                                  std::int64_t maxVertices, unsigned threads = 0);

// Writes one part as a whole document through writer, and counts what it holds: the preamble
// (shared styles), then the markup of its placemarks (in placemarkFiles, by their file
// numbers), in the order they were written. With layers, a Folder for every layer the part has
// placemarks of; without, the placemarks alone.
void WritePart(CKmlWriter& writer, DocumentPart& part,
               std::span<const std::string_view> placemarkFiles, const SplitPlacemarks& written,
               std::span<const SplitLayer> layers, std::string_view preamble);

}  // namespace exporter
