#include "layers/shape_feature.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "layers/block_pool.h"
#include "layers/shapelib_access.h"

// The header of a feature's geometry block; the arrays follow it in the same block: X, Y and
// (with heights) Z, then the part starts and the part types.
struct CShapeFeature::Shape {
    Bounds bounds;
    int32_t parts;
    int32_t vertices;
    bool hasZ;

    [[nodiscard]] double* X() { return reinterpret_cast<double*>(this + 1); }
    [[nodiscard]] double* Y() { return X() + vertices; }
    [[nodiscard]] double* Z() { return Y() + vertices; }
    [[nodiscard]] int32_t* Starts() {
        return reinterpret_cast<int32_t*>(Y() + (hasZ ? 2 : 1) * vertices);
    }
    [[nodiscard]] int32_t* Types() { return Starts() + parts; }
    [[nodiscard]] const double* X() const { return const_cast<Shape*>(this)->X(); }
    [[nodiscard]] const double* Y() const { return const_cast<Shape*>(this)->Y(); }
    [[nodiscard]] const double* Z() const { return const_cast<Shape*>(this)->Z(); }
    [[nodiscard]] const int32_t* Starts() const { return const_cast<Shape*>(this)->Starts(); }
    [[nodiscard]] const int32_t* Types() const { return const_cast<Shape*>(this)->Types(); }

    [[nodiscard]] static std::size_t BytesFor(int32_t parts, int32_t vertices, bool hasZ) {
        return sizeof(Shape) +
               (hasZ ? 3 : 2) * static_cast<std::size_t>(vertices) * sizeof(double) +
               2 * static_cast<std::size_t>(parts) * sizeof(int32_t);
    }

    // A block for that many parts and vertices, its arrays not yet filled; none when memory
    // runs out. The blocks of a layer's features are made together while it loads and freed
    // together when it goes, so they come from an arena.
    static Shape* Make(int32_t parts, int32_t vertices, bool hasZ) {
        void* block = layers::CBumpArena::ForGeometry().Allocate(BytesFor(parts, vertices, hasZ));
        if (block == nullptr) return nullptr;
        auto* shape = new (block) Shape{};
        shape->parts = parts;
        shape->vertices = vertices;
        shape->hasZ = hasZ;
        return shape;
    }
};

namespace {

// Lines, polygons and MultiPatch: the types whose records list their parts.
bool HasParts(int type) {
    return type == SHPT_ARC || type == SHPT_ARCZ || type == SHPT_ARCM || type == SHPT_POLYGON ||
           type == SHPT_POLYGONZ || type == SHPT_POLYGONM || type == SHPT_MULTIPATCH;
}

bool HasZ(int type) {
    return type == SHPT_POINTZ || type == SHPT_ARCZ || type == SHPT_POLYGONZ ||
           type == SHPT_MULTIPOINTZ || type == SHPT_MULTIPATCH;
}

// Exact equality, so that a signed zero or a NaN never passes for another value.
bool Same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

template <typename T>
void CopyInto(T* target, const T* source, int count) {
    if (count <= 0) return;
    if (source == nullptr) {
        std::fill(target, target + count, T{});
    } else {
        std::memcpy(target, source, static_cast<std::size_t>(count) * sizeof(T));
    }
}

}  // namespace

void* CShapeFeature::operator new(std::size_t size) {
    return layers::PoolOf<CShapeFeature>().Allocate(size);
}

void CShapeFeature::operator delete(void* block, std::size_t size) {
    layers::PoolOf<CShapeFeature>().Free(block, size);
}

CShapeFeature::CShapeFeature(int32_t number, int kind) : CFeature(number, kind), m_point{} {}

CShapeFeature::CShapeFeature(int32_t number, int kind, const layers::ShpObjectPtr& record)
    : CShapeFeature(number, kind) {
    if (record) (void)CopyFrom(*record);
}

CShapeFeature::~CShapeFeature() {
    if (m_inlineVertices == kInShape) {
        layers::CBumpArena::ForGeometry().Free(
            m_shape, Shape::BytesFor(m_shape->parts, m_shape->vertices, m_shape->hasZ));
    }
}

std::unique_ptr<CShapeFeature> CShapeFeature::Copy(int32_t number, int kind,
                                                   const tagSHPObject& record) {
    auto feature = std::make_unique<CShapeFeature>(number, kind);
    if (!feature->CopyFrom(record)) return nullptr;
    return feature;
}

bool CShapeFeature::CopyFrom(const SHPObject& r) {
    // A record of a type made of parts that lists none has no geometry, whatever its vertex
    // count says: shapelib reads its vertices from where the part starts would be, so writers
    // that store the part starts anyway turn into positions like (0, -1.85e61).
    if (HasParts(r.nSHPType) && r.nParts <= 0) {
        m_inlineVertices = 0;
        return true;
    }
    const int32_t vertices = std::max(r.nVertices, 0);
    const int32_t parts = std::max(r.nParts, 0);
    const bool hasZ = HasZ(r.nSHPType) && vertices > 0;
    // A lone point whose bounds are the point itself (or a null record with zero bounds) needs
    // nothing but its coordinates.
    if (parts == 0 && !hasZ) {
        if (vertices == 0 && Same(r.dfXMin, 0.0) && Same(r.dfYMin, 0.0) && Same(r.dfXMax, 0.0) &&
            Same(r.dfYMax, 0.0)) {
            m_inlineVertices = 0;
            return true;
        }
        if (vertices == 1 && r.padfX != nullptr && r.padfY != nullptr) {
            const Point p = {r.padfX[0], r.padfY[0]};
            if (Same(r.dfXMin, p.x) && Same(r.dfXMax, p.x) && Same(r.dfYMin, p.y) &&
                Same(r.dfYMax, p.y)) {
                m_point = p;
                m_inlineVertices = 1;
                return true;
            }
        }
    }
    Shape* shape = Shape::Make(parts, vertices, hasZ);
    if (shape == nullptr) return false;
    shape->bounds = {r.dfXMin, r.dfYMin, r.dfXMax, r.dfYMax};
    CopyInto(shape->X(), r.padfX, vertices);
    CopyInto(shape->Y(), r.padfY, vertices);
    if (hasZ) CopyInto(shape->Z(), r.padfZ, vertices);
    CopyInto(shape->Starts(), r.panPartStart, parts);
    if (r.panPartType == nullptr) {
        std::fill(shape->Types(), shape->Types() + parts, SHPP_RING);
    } else {
        CopyInto(shape->Types(), r.panPartType, parts);
    }
    m_shape = shape;
    m_inlineVertices = kInShape;
    return true;
}

bool CShapeFeature::MoveToShape() {
    if (m_inlineVertices == kInShape) return true;
    const int32_t vertices = m_inlineVertices;
    Shape* shape = Shape::Make(0, vertices, false);
    if (shape == nullptr) return false;
    if (vertices == 1) {
        shape->bounds = {m_point.x, m_point.y, m_point.x, m_point.y};
        shape->X()[0] = m_point.x;
        shape->Y()[0] = m_point.y;
    }
    m_shape = shape;
    m_inlineVertices = kInShape;
    return true;
}

void CShapeFeature::GetBounds(Bounds& bounds) const {
    if (m_inlineVertices == kInShape) {
        bounds = m_shape->bounds;
    } else if (m_inlineVertices == 1) {
        bounds = {m_point.x, m_point.y, m_point.x, m_point.y};
    } else {
        bounds = {0.0, 0.0, 0.0, 0.0};
    }
}

void CShapeFeature::SetBounds(const Bounds& bounds) {
    if (MoveToShape()) m_shape->bounds = bounds;
}

int CShapeFeature::GetPartCount() const {
    return m_inlineVertices == kInShape ? m_shape->parts : 0;
}

int CShapeFeature::GetVertexCount() const {
    return m_inlineVertices == kInShape ? m_shape->vertices : m_inlineVertices;
}

int CShapeFeature::GetPartVertexCount(int part) const {
    if (m_inlineVertices != kInShape) return m_inlineVertices;
    const Shape& s = *m_shape;
    if (s.parts == 0) return s.vertices;
    // A part runs from its start to the next part's start. shapelib keeps every start within
    // the vertices, but not in order, and a lone part may start past vertex 0.
    const int end = part + 1 < s.parts ? s.Starts()[part + 1] : s.vertices;
    return std::max(end - s.Starts()[part], 0);
}

void CShapeFeature::GetVertex(int index, Point& point) const {
    if (m_inlineVertices != kInShape) {
        point = m_point;
        return;
    }
    point = {m_shape->X()[index], m_shape->Y()[index]};
}

void CShapeFeature::GetPartVertex(int part, int index, Point& point) const {
    if (m_inlineVertices != kInShape) {
        point = m_point;
        return;
    }
    const int offset = m_shape->parts == 0 ? 0 : m_shape->Starts()[part];
    point = {m_shape->X()[offset + index], m_shape->Y()[offset + index]};
}

double CShapeFeature::GetPartVertexZ(int part, int index) const {
    if (m_inlineVertices != kInShape || !m_shape->hasZ) return 0.0;
    const int offset = m_shape->parts == 0 ? 0 : m_shape->Starts()[part];
    return m_shape->Z()[offset + index];
}

bool CShapeFeature::IsHole(int part) const {
    return m_inlineVertices == kInShape && m_shape->Types()[part] == SHPP_INNERRING;
}

void CShapeFeature::SetVertex(int index, const Point& point) {
    if (!MoveToShape()) return;
    m_shape->X()[index] = point.x;
    m_shape->Y()[index] = point.y;
}
