#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "layers/feature.h"
#include "layers/shapelib_handles.h"

// A feature holding a copy of one shapelib record's geometry. A layer keeps one per record, so
// the copy is compact: a point without heights lives inside the object itself, anything else
// in one block of its own (bounds, coordinates, part starts and types together), and measures,
// which nothing reads, are left behind. The kind is the layer's, not the record's.
class CShapeFeature final : public CFeature {
public:
    // A feature without vertices, as for a null record.
    CShapeFeature(int32_t number, int kind);
    // An empty geometry when memory for the copy runs out; Copy tells that case apart.
    CShapeFeature(int32_t number, int kind, const layers::ShpObjectPtr& record);
    ~CShapeFeature() override;

    // None when memory for the copy runs out.
    [[nodiscard]] static std::unique_ptr<CShapeFeature> Copy(int32_t number, int kind,
                                                             const tagSHPObject& record);

    void GetBounds(Bounds& bounds) const override;
    void SetBounds(const Bounds& bounds) override;
    [[nodiscard]] int GetPartCount() const override;
    [[nodiscard]] int GetVertexCount() const override;
    [[nodiscard]] int GetPartVertexCount(int part) const override;
    void GetVertex(int index, Point& point) const override;
    void GetPartVertex(int part, int index, Point& point) const override;
    [[nodiscard]] double GetPartVertexZ(int part, int index) const override;
    [[nodiscard]] bool IsHole(int part) const override;
    void SetVertex(int index, const Point& point) override;

    // Features come from a pool of fixed-size blocks: a layer holds one per record, and the
    // general heap would round each up by half again.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

private:
    struct Shape;

    [[nodiscard]] bool CopyFrom(const tagSHPObject& record);
    // Moves an inline point into a block of its own, for the setters an inline point cannot
    // serve; false when memory runs out.
    [[nodiscard]] bool MoveToShape();

    // kInShape when the geometry is in m_shape; else the number of inline vertices (0 or 1).
    static constexpr int8_t kInShape = -1;
    int8_t m_inlineVertices = 0;
    union {
        Point m_point;
        Shape* m_shape;  // owned, from malloc
    };
};
