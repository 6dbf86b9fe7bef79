/*
 * Checks how CFeatureList stores, finds, removes and walks features, and how it updates an extent
 * owned by the caller. Features are built over shapelib records in memory, so no files are needed.
 * Removal empties a slot and does not close the gap, which affects both lookup and iteration. The
 * extent pointer may be null; otherwise AddAndExtend writes through it, so the bounds must live as
 * long as the list is being extended.
 */
#include "layers/feature_list.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <memory>
#include <vector>

#include "layers/shape_feature.h"

namespace {

// A point feature over a record made with shapelib's own constructor.
std::unique_ptr<CShapeFeature> MakePoint(int32_t number, double x, double y) {
    // shapelib copies the coordinates, so passing the addresses of the parameters as one-element
    // arrays is enough.
    SHPObject* object = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
    return std::make_unique<CShapeFeature>(number, FK_POINT, layers::ShpObjectPtr(object));
}

// The vertex count is taken from xs, so ys must hold at least as many values.
std::unique_ptr<CShapeFeature> MakeLine(int32_t number, std::vector<double> xs,
                                        std::vector<double> ys) {
    SHPObject* object =
        SHPCreateSimpleObject(SHPT_ARC, static_cast<int>(xs.size()), xs.data(), ys.data(), nullptr);
    return std::make_unique<CShapeFeature>(number, FK_LINE, layers::ShpObjectPtr(object));
}

// A list of eight points whose record numbers match their slots.
class CFeatureListTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int32_t i = 0; i < 8; ++i) m_list.Add(MakePoint(i, i, -i));
    }

    Bounds m_extent;
    CFeatureList m_list{FK_POINT, &m_extent};
};

TEST_F(CFeatureListTest, FindsDirectlyAndByScanning) {
    for (int32_t i = 0; i < 8; ++i) {
        ASSERT_NE(m_list.Find(i), nullptr);
        EXPECT_EQ(m_list.Find(i)->GetNumber(), i);
    }
    EXPECT_EQ(m_list.Find(8), nullptr);
    EXPECT_EQ(m_list.Find(-1), nullptr);

    // Numbers that do not match their slots are found by scanning.
    CFeatureList shuffled(FK_POINT, nullptr);
    // Here 2 sits in slot 1 and slot 2 holds 10, so a direct look must compare numbers before it
    // accepts a feature. 30 and 10 lie beyond the four slots altogether.
    for (const int32_t number : {30, 2, 10, 1}) shuffled.Add(MakePoint(number, 0, 0));
    for (const int32_t number : {30, 2, 10, 1}) {
        SCOPED_TRACE(number);
        ASSERT_NE(shuffled.Find(number), nullptr);
        EXPECT_EQ(shuffled.Find(number)->GetNumber(), number);
    }
    // 0 and 3 are valid slots, but no feature carries those numbers.
    EXPECT_EQ(shuffled.Find(0), nullptr);
    EXPECT_EQ(shuffled.Find(3), nullptr);
}

TEST_F(CFeatureListTest, RemoveKeepsCountAndEmptiesSlot) {
    ASSERT_TRUE(m_list.Remove(2));
    // The count is of slots, not of features: seven features remain in eight slots.
    EXPECT_EQ(m_list.GetCount(), 8);
    EXPECT_EQ(m_list.Find(2), nullptr);
    for (const int32_t i : {0, 1, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE(i);
        ASSERT_NE(m_list.Find(i), nullptr);
        EXPECT_EQ(m_list.Find(i)->GetNumber(), i);
    }
    // Removing an emptied slot again is still a valid position.
    EXPECT_TRUE(m_list.Remove(2));
    EXPECT_FALSE(m_list.Remove(8));
    EXPECT_FALSE(m_list.Remove(-1));
    EXPECT_EQ(m_list.GetCount(), 8);
}

TEST_F(CFeatureListTest, IterationStopsAtAnEmptiedSlot) {
    ASSERT_TRUE(m_list.Remove(2));
    CFeatureList::Cursor cursor;
    m_list.Begin(cursor);
    std::vector<int32_t> seen;
    while (CFeature* feature = m_list.Next(cursor)) seen.push_back(feature->GetNumber());
    // Next returns null for an empty slot as well as at the end, so this loop misses features 3 to
    // 7.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1}));
    // A further Next moves past the empty slot to the feature of slot 3.
    CFeature* next = m_list.Next(cursor);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetNumber(), 3);
}

TEST_F(CFeatureListTest, NextAtTheEndGivesNoneAndStays) {
    CFeatureList::Cursor cursor;
    m_list.Begin(cursor);
    int count = 0;
    while (m_list.Next(cursor) != nullptr) ++count;
    EXPECT_EQ(count, 8);
    EXPECT_EQ(m_list.Next(cursor), nullptr);
    // The cursor rests at the count, so repeated calls cannot run past the end.
    EXPECT_EQ(cursor, 8U);

    m_list.Clear();
    EXPECT_EQ(m_list.GetCount(), 0);
    m_list.Begin(cursor);
    EXPECT_EQ(m_list.Next(cursor), nullptr);
}

TEST(CFeatureList, AddAndExtendWidensTheFirstFeatureThenGrowsOutward) {
    // Deliberately far from the data: merging the first point instead of overwriting would leave
    // xmax at 100.
    Bounds extent{100, 100, 100, 100};
    CFeatureList list(FK_POINT, &extent);
    list.AddAndExtend(MakePoint(0, 3, 4));
    // The first point (3, 4) gets a margin of 1 on every side, giving 2 to 4 and 3 to 5.
    EXPECT_EQ(extent.xmin, 2.0);
    EXPECT_EQ(extent.ymin, 3.0);
    EXPECT_EQ(extent.xmax, 4.0);
    EXPECT_EQ(extent.ymax, 5.0);

    // Inside the widened extent: nothing changes.
    list.AddAndExtend(MakePoint(1, 3.5, 4.5));
    EXPECT_EQ(extent.xmin, 2.0);
    EXPECT_EQ(extent.ymax, 5.0);

    // Outside on two sides: only those sides move, and without the widening.
    list.AddAndExtend(MakePoint(2, 10, -7));
    EXPECT_EQ(extent.xmin, 2.0);
    EXPECT_EQ(extent.ymin, -7.0);
    EXPECT_EQ(extent.xmax, 10.0);
    EXPECT_EQ(extent.ymax, 5.0);

    // The line spans x from -1 to 0 and y from 0 to 9, so xmin and ymax move.
    list.AddAndExtend(MakeLine(3, {-1, 0}, {0, 9}));
    EXPECT_EQ(extent.xmin, -1.0);
    EXPECT_EQ(extent.ymax, 9.0);
    EXPECT_EQ(list.GetCount(), 4);
}

TEST(CFeatureList, AddTakesOnlyFeatures) {
    CFeatureList list(FK_LINE, nullptr);
    // A plain CItem is accepted by the signature but is no feature, so it is dropped without
    // taking a slot.
    list.Add(std::make_unique<CItem>(4));
    EXPECT_EQ(list.GetCount(), 0);
    list.Add(MakeLine(4, {0, 1}, {0, 1}));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetKind(), FK_LINE);
    EXPECT_EQ(list.GetStoreKind(), STORE_LIST);
}

}  // namespace
