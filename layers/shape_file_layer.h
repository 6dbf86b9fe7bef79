#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layers/shape_open_error.h"
#include "layers/shapefile_source.h"
#include "layers/shapelib_handles.h"
#include "layers/spatial_layer.h"

// Where the layer found its records in the .shp.
enum class ShapeIndexSource {
    File,     // the .shx beside it
    Missing,  // there is no .shx: the .shp was walked record by record in file order
    Short,    // the .shx lists fewer records than the data holds: walked the same way
};

// What a layer accepts beyond point, polyline and polygon files with a sound index; the
// defaults refuse the rest.
struct ShapeReadOptions {
    // Without a .shx, or with one that lists fewer records than the data holds, read the .shp
    // in file order. Nothing is written beside the input.
    bool walkWithoutIndex = false;
    // MultiPoint, the Z and M variants and MultiPatch.
    bool everyShapeType = false;
    // Records of another shape type than the file's, each read by its own type when that type
    // is one the layer reads.
    bool otherRecordTypes = false;
};

// A .shp/.shx pair read through shapelib; every record becomes a CShapeFeature. Points, lines
// and polygons of every variant keep their kind; multipoints are FK_MULTIPOINT, and a
// MultiPatch is a polygon over its rings and triangles. It shares the source its files come
// from, which its open handle reads through.
class CShapeFileLayer final : public CSpatialLayer {
public:
    // The .shp at path, its other files beside it (CShapefileSource::Beside, found at Open).
    CShapeFileLayer(std::string name, std::string path);
    // A shapefile found in a folder or an archive; the layer's path is the source's.
    CShapeFileLayer(std::string name, std::shared_ptr<const CShapefileSource> source);

    // Takes effect at the next Open.
    void SetReadOptions(const ShapeReadOptions& options) { m_options = options; }

    [[nodiscard]] bool IsLoaded() const override { return m_loaded; }
    [[nodiscard]] bool Open(CancelFlag cancel, int, int) override;
    void GetBounds(Bounds& bounds) const override { bounds = m_bounds; }
    void SetBounds(const Bounds& bounds) override { m_bounds = bounds; }
    // Reads every record (until the cancel flag is set) and posts a WM_LAYER_PROGRESS notice
    // every twentieth of the way. A record shapelib cannot read, or whose type is neither null
    // nor the file's (unless otherRecordTypes reads it by its own), is left out and its number
    // kept. Without a store (a failed Open) nothing is read and the result is 0.
    int Load(const Bounds& extent, CancelFlag cancel, platform::INoticeTarget* target,
             int flag) override;

    [[nodiscard]] ShapeOpenError GetOpenError() const { return m_openError; }
    // The shapefile's type code from its header (valid once shapelib has opened it).
    [[nodiscard]] int GetShapeType() const { return m_shapeType; }
    [[nodiscard]] int GetRecordCount() const { return m_recordCount; }
    [[nodiscard]] ShapeIndexSource GetIndexSource() const { return m_indexSource; }
    // How many records the .shx lists; 0 without one.
    [[nodiscard]] int GetListedRecords() const { return m_listedRecords; }
    // The numbers of the records Load left out, in order.
    [[nodiscard]] const std::vector<int32_t>& GetUnreadableRecords() const { return m_unreadable; }
    // The first record Load left out for its shape type alone; none when there is none.
    [[nodiscard]] const std::optional<RecordOfType>& GetFirstRefusedType() const {
        return m_firstRefusedType;
    }
    // How many records of another type than the file's Load read by their own type, and the
    // first of them.
    [[nodiscard]] int GetOtherTypeRecords() const { return m_otherTypeRecords; }
    [[nodiscard]] const std::optional<RecordOfType>& GetFirstOtherType() const {
        return m_firstOtherType;
    }

private:
    [[nodiscard]] bool OpenHandle(bool hasIndex);
    [[nodiscard]] bool IndexListsEverything() const;

    ShapeReadOptions m_options;
    // Declared before the handle, which reads through it and so must close first.
    std::shared_ptr<const CShapefileSource> m_source;
    layers::ShpHandlePtr m_handle;
    ShapeIndexSource m_indexSource = ShapeIndexSource::File;
    int m_listedRecords = 0;
    std::vector<int32_t> m_unreadable;
    std::optional<RecordOfType> m_firstRefusedType;
    int m_otherTypeRecords = 0;
    std::optional<RecordOfType> m_firstOtherType;
    int m_recordCount = 0;
    int m_shapeType = 0;
    Bounds m_bounds;
    bool m_loaded = false;
    ShapeOpenError m_openError = ShapeOpenError::None;
};
