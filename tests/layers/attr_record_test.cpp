#include "layers/attr_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Values of every size, empty ones and bytes of every kind, over rows narrow and wide enough
// to grow the record's block many times; each must read back as added, before and after the
// block is shrunk.
TEST(CAttrRecord, KeepsEveryValueThroughGrowthAndShrink) {
    for (const int count : {1, 2, 3, 17, 300}) {
        SCOPED_TRACE(count);
        CAttrRecord record(7);
        std::vector<std::string> values;
        for (int i = 0; i < count; ++i) {
            std::string value(static_cast<std::size_t>((i * 37) % 90),
                              static_cast<char>('a' + i % 26));
            if (i % 5 == 1) value.clear();
            if (i % 7 == 3) value += std::string("\0\xFF<&>", 5);
            values.push_back(value);
            record.AddValue(value);
        }
        const auto expectAll = [&] {
            ASSERT_EQ(record.GetValueCount(), static_cast<int>(values.size()));
            for (int i = 0; i < record.GetValueCount(); ++i) {
                EXPECT_EQ(record.GetValue(i), values[static_cast<std::size_t>(i)]) << i;
            }
        };
        expectAll();
        record.ShrinkToFit();
        expectAll();
        record.ShrinkToFit();
        expectAll();
        // A value added after a shrink grows the block again.
        values.push_back("after");
        record.AddValue("after");
        expectAll();
        EXPECT_EQ(record.GetNumber(), 7);
    }
}

// Short rows are kept inside the record and move out when they outgrow it; the boundary cases
// must read back the same on either side.
TEST(CAttrRecord, ShortRowsReadBackAcrossTheInlineLimit) {
    const std::vector<std::vector<std::string>> rows = {
        {"Hill 12", "1234567"},
        {std::string(22, 'a'), "b"},
        {std::string(22, 'a'), "bc"},
        {std::string(23, 'a')},
        {std::string(24, 'a')},
        std::vector<std::string>(12, "x"),
        std::vector<std::string>(13, "x"),
        std::vector<std::string>(30, ""),
        {"", std::string(255, 'z'), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size());
        CAttrRecord record(1);
        for (const std::string& value : row) record.AddValue(value);
        record.ShrinkToFit();
        ASSERT_EQ(record.GetValueCount(), static_cast<int>(row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            EXPECT_EQ(record.GetValue(static_cast<int>(i)), row[i]) << i;
        }
    }
}

TEST(CAttrRecord, StartsEmpty) {
    CAttrRecord record(0);
    EXPECT_EQ(record.GetValueCount(), 0);
    record.ShrinkToFit();
    EXPECT_EQ(record.GetValueCount(), 0);
}

}  // namespace
