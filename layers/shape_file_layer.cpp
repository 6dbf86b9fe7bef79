#include "layers/shape_file_layer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "layers/dbf_table_layer.h"
#include "layers/multipatch_rings.h"
#include "layers/shape_feature.h"
#include "layers/shapelib_access.h"
#include "platform/file_system.h"

namespace {

// False when the index's header claims more bytes than its file holds. shapelib sizes the
// index from that claim alone and allocates for up to 256 million records before it finds the
// file short, which turns a 100-byte file into gigabytes of memory.
bool IndexFitsItsFile(const CShapefileSource& source) {
    const std::optional<std::uint64_t> size = source.Size(ShapefilePart::Shx);
    if (!size) return true;  // let shapelib report what is wrong
    const std::optional<std::string> header = source.ReadPrefix(ShapefilePart::Shx, 28);
    if (!header || header->size() < 28) return true;
    // The file length is big-endian and counts 16-bit words.
    const auto* length = reinterpret_cast<const unsigned char*>(header->data() + 24);
    const std::uint64_t claimed =
        2 * ((std::uint64_t{length[0]} << 24) | (std::uint64_t{length[1]} << 16) |
             (std::uint64_t{length[2]} << 8) | std::uint64_t{length[3]});
    return claimed <= *size;
}

// The feature kind of a shapefile type, none for a type the options do not accept.
std::optional<int> KindOf(int shapeType, bool everyShapeType) {
    switch (shapeType) {
        case SHPT_POLYGON: return FK_POLYGON;
        case SHPT_ARC: return FK_LINE;
        case SHPT_POINT: return FK_POINT;
        default: break;
    }
    if (!everyShapeType) return std::nullopt;
    switch (shapeType) {
        case SHPT_POINTZ:
        case SHPT_POINTM: return FK_POINT;
        case SHPT_ARCZ:
        case SHPT_ARCM: return FK_LINE;
        case SHPT_POLYGONZ:
        case SHPT_POLYGONM:
        case SHPT_MULTIPATCH: return FK_POLYGON;
        case SHPT_MULTIPOINT:
        case SHPT_MULTIPOINTZ:
        case SHPT_MULTIPOINTM: return FK_MULTIPOINT;
        default: return std::nullopt;
    }
}

// The rows of the shapefile's table; 0 when there is none to read.
int TableRows(const CShapefileSource& source) {
    const layers::DbfHandlePtr table = layers::OpenDbfFile(source);
    return table ? DBFGetRecordCount(layers::Raw(table.get())) : 0;
}

}  // namespace

CShapeFileLayer::CShapeFileLayer(std::string name, std::string path)
    : CSpatialLayer(std::move(name), std::move(path)) {}

CShapeFileLayer::CShapeFileLayer(std::string name, std::shared_ptr<const CShapefileSource> source)
    : CSpatialLayer(std::move(name), source->GetPath()), m_source(std::move(source)) {}

bool CShapeFileLayer::Open(CancelFlag /*cancel*/, int, int) {
    if (!m_source) m_source = CShapefileSource::Beside(GetPath());
    if (m_source->ChecksExtension()) {
        const std::string& path = m_source->GetPath();
        if (!platform::Exists(path)) {
            m_openError = ShapeOpenError::NotFound;
            return false;
        }
        const platform::PathParts parts = platform::SplitPath(path);
        if (parts.extension != ".shp" && parts.extension != ".SHP") {
            m_openError = ShapeOpenError::BadExtension;
            return false;
        }
    } else if (!m_source->Has(ShapefilePart::Shp)) {
        m_openError = ShapeOpenError::NotFound;
        return false;
    }
    if (!OpenHandle(m_source->Has(ShapefilePart::Shx))) return false;
    double minBound[4] = {};
    double maxBound[4] = {};
    SHPGetInfo(layers::Raw(m_handle.get()), &m_recordCount, &m_shapeType, minBound, maxBound);
    m_bounds = {minBound[0], minBound[1], maxBound[0], maxBound[1]};
    const std::optional<int> kind = KindOf(m_shapeType, m_options.everyShapeType);
    if (!kind) {
        m_openError = ShapeOpenError::UnsupportedType;
        return false;
    }
    SetFeatureList(std::make_unique<CFeatureList>(*kind, &m_bounds));
    m_openError = ShapeOpenError::None;
    return true;
}

bool CShapeFileLayer::OpenHandle(bool hasIndex) {
    m_handle.reset();
    m_indexSource = ShapeIndexSource::File;
    m_listedRecords = 0;
    if (hasIndex) {
        if (!IndexFitsItsFile(*m_source)) {
            m_openError = ShapeOpenError::Unreadable;
            return false;
        }
        m_handle = layers::OpenShapeFile(*m_source);
        if (!m_handle) {
            m_openError = ShapeOpenError::Unreadable;
            return false;
        }
        SHPGetInfo(layers::Raw(m_handle.get()), &m_listedRecords, nullptr, nullptr, nullptr);
        if (IndexListsEverything()) return true;
        // Converting only what a short index lists would pass half a file off as the whole.
        if (!m_options.walkWithoutIndex) {
            m_openError = ShapeOpenError::ShortIndex;
            return false;
        }
        m_handle.reset();
        m_indexSource = ShapeIndexSource::Short;
    } else {
        if (!m_options.walkWithoutIndex) {
            m_openError = ShapeOpenError::MissingIndex;
            return false;
        }
        m_indexSource = ShapeIndexSource::Missing;
    }
    const std::optional<std::string> index = layers::RebuildIndex(*m_source);
    if (!index) {
        m_openError = ShapeOpenError::NotWalkable;
        return false;
    }
    m_handle = layers::OpenShapeFileWithIndex(*m_source, *index);
    if (!m_handle) {
        m_openError = ShapeOpenError::Unreadable;
        return false;
    }
    return true;
}

// Whether the open index lists every record the data holds: none follow the last one it
// lists in the .shp, and a table with more rows than it lists finds no more records in the
// .shp either (an index may skip records in the middle, too).
bool CShapeFileLayer::IndexListsEverything() const {
    if (layers::RecordsAfterIndex(m_handle.get()) > 0) return false;
    if (TableRows(*m_source) <= m_listedRecords) return true;
    const std::optional<std::string> walked = layers::RebuildIndex(*m_source);
    if (!walked) return true;  // the .shp itself is damaged; its records will tell
    // An index is a 100-byte header and 8 bytes a record.
    const auto walkedRecords = static_cast<int>((walked->size() - 100) / 8);
    return walkedRecords <= m_listedRecords;
}

int CShapeFileLayer::Load(const Bounds& /*extent*/, CancelFlag cancel,
                          platform::INoticeTarget* target, int /*flag*/) {
    CFeatureList* list = GetFeatureList();
    if (list == nullptr) return 0;
    if (m_loaded) return list->GetCount();
    list->Clear();
    m_unreadable.clear();
    m_firstRefusedType.reset();
    m_otherTypeRecords = 0;
    m_firstOtherType.reset();
    const int n = m_recordCount;
    const int step = std::max(n / 20, 1);
    int posted = 0;
    list->Reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        if (IsCancelled(cancel)) break;
        layers::ShpObjectPtr record = layers::ReadShapeObject(m_handle.get(), i);
        if (record && record->nSHPType == SHPT_MULTIPATCH && record->nVertices > 0 &&
            record->nParts > 0) {
            record = layers::MultiPatchAsRings(*record);
        }
        std::unique_ptr<CShapeFeature> feature;
        if (record && (record->nSHPType == SHPT_NULL || record->nSHPType == m_shapeType)) {
            feature = CShapeFeature::Copy(i, list->GetKind(), *record);
        } else if (record) {
            // Some writers mix shape types in one file; a record of a type the layer reads is
            // whole and keeps its own kind. Any other type code is left out by name.
            const int type = record->nSHPType;
            const std::optional<int> kind =
                m_options.otherRecordTypes ? KindOf(type, m_options.everyShapeType) : std::nullopt;
            if (kind) {
                feature = CShapeFeature::Copy(i, *kind, *record);
                if (feature && m_otherTypeRecords++ == 0) m_firstOtherType = RecordOfType{i, type};
            } else if (!m_firstRefusedType) {
                m_firstRefusedType = RecordOfType{i, type};
            }
        }
        if (feature) {
            list->AddFeature(std::move(feature));
        } else {
            m_unreadable.push_back(i);
        }
        if (i % step == 0) {
            ++posted;
            if (target != nullptr) {
                target->PostNotice(
                    {platform::WM_LAYER_PROGRESS, std::min(posted * 5, 100), GetName()});
            }
        }
    }
    m_loaded = true;
    // A loaded layer never reads the file again (every feature holds its own copy), so
    // shapelib's index of the records, 8 bytes each, and the read buffers go now rather than
    // with the layer.
    m_handle.reset();
    return list->GetCount();
}

std::string_view ShapeTypeName(int shapeType) {
    switch (shapeType) {
        case SHPT_NULL: return "Null";
        case SHPT_POINT: return "Point";
        case SHPT_ARC: return "PolyLine";
        case SHPT_POLYGON: return "Polygon";
        case SHPT_MULTIPOINT: return "MultiPoint";
        case SHPT_POINTZ: return "PointZ";
        case SHPT_ARCZ: return "PolyLineZ";
        case SHPT_POLYGONZ: return "PolygonZ";
        case SHPT_MULTIPOINTZ: return "MultiPointZ";
        case SHPT_POINTM: return "PointM";
        case SHPT_ARCM: return "PolyLineM";
        case SHPT_POLYGONM: return "PolygonM";
        case SHPT_MULTIPOINTM: return "MultiPointM";
        case SHPT_MULTIPATCH: return "MultiPatch";
        default: return "unknown";
    }
}
