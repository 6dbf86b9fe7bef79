/*
 * Drives CDbfTableLayer and TablePathFor against small dBASE tables written into a temporary
 * directory. A test writes its file, sometimes patches or cuts its bytes, and only then opens a
 * layer on it, since Open is where the file's presence and name are judged. Single values go
 * through the layer's table one row at a time, while LoadRecords, LoadForLayer and SampleText work
 * on many rows. The checks cover field kinds and names, trimming, wide fields, cancelling, code
 * page hints and how a .dbf path follows from a .shp path.
 */
#include "layers/dbf_table_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "layers/shape_file_layer.h"
#include "tests/support/byte_patch.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::FieldSpec;
using testsupport::TempDir;

std::string ValueOf(CDbfTableLayer& layer, int32_t row, int field) {
    const CAttrRecord* record = layer.GetTable()->Get(row);
    if (record == nullptr) return "<none>";
    if (field >= record->GetValueCount()) return "<missing>";
    return std::string(record->GetValue(field));
}

// The decimals decide between integer and double for both N and F: POP with 0 decimals is an
// integer, AREA with 3 a double. A date counts as an integer, a memo as a string, and a logical
// field falls into FIELD_OTHER.
TEST(CDbfTableLayer, FieldKindsFollowTypeLetterAndDecimals) {
    const TempDir dir;
    testsupport::WriteTable(dir.File("t.dbf"),
                            {{"NAME", 'C', 40, 0},
                             {"POP", 'N', 10, 0},
                             {"AREA", 'N', 12, 3},
                             {"FLAG", 'L', 1, 0},
                             {"DATE", 'D', 8, 0},
                             {"RATIO", 'F', 8, 2},
                             {"COUNT", 'F', 8, 0},
                             {"NOTE", 'M', 10, 0}},
                            {});
    CDbfTableLayer layer("map_attr", dir.File("t.dbf"));
    ASSERT_TRUE(layer.Open(nullptr, 0));
    const std::vector<std::string> names = {"NAME", "POP",   "AREA",  "FLAG",
                                            "DATE", "RATIO", "COUNT", "NOTE"};
    const std::vector<int> kinds = {FIELD_STRING,  FIELD_INTEGER, FIELD_DOUBLE,  FIELD_OTHER,
                                    FIELD_INTEGER, FIELD_DOUBLE,  FIELD_INTEGER, FIELD_STRING};
    ASSERT_EQ(layer.GetFieldCount(), static_cast<int>(names.size()));
    for (int i = 0; i < layer.GetFieldCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layer.GetFieldName(i), names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(layer.GetFieldKind(i), kinds[static_cast<std::size_t>(i)]);
    }
    // The eight fields have indexes 0 to 7, so -1 and 8 are the nearest values outside on either
    // side; both give an empty name.
    EXPECT_EQ(layer.GetFieldName(-1), "");
    EXPECT_EQ(layer.GetFieldName(8), "");
    EXPECT_EQ(layer.GetCategory(), LAYER_TABLE);
}

TEST(CDbfTableLayer, FieldNamesLoseOnlyBlanksThatRunToTheEndOfTheNameArea) {
    const TempDir dir;
    const std::vector<FieldSpec> fields = {
        {"NAME", 'C', 4, 0},
        {"AB         ", 'C', 4, 0},  // blanks up to the last byte of the area
        {"CD  ", 'C', 4, 0},         // blanks followed by zero bytes
        {"           ", 'C', 4, 0},  // the first character is always kept
        {"LONGESTNAME", 'C', 4, 0},  // all eleven bytes used
    };
    testsupport::WriteRawTable(dir.File("t.dbf"), fields, {});
    CDbfTableLayer layer("map_attr", dir.File("t.dbf"));
    ASSERT_TRUE(layer.Open(nullptr, 0));
    // "AB" and its nine blanks fill all 11 bytes, so the blanks go. "CD  " is followed by zero
    // bytes, so its blanks do not reach the end of the area and stay. Eleven blanks shrink to one,
    // because the first character is kept.
    const std::vector<std::string> expected = {"NAME", "AB", "CD  ", " ", "LONGESTNAME"};
    ASSERT_EQ(layer.GetFieldCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < layer.GetFieldCount(); ++i) {
        EXPECT_EQ(layer.GetFieldName(i), expected[static_cast<std::size_t>(i)]) << i;
    }
}

TEST(CDbfTableLayer, OpensOnlyExactExtensions) {
    const TempDir dir;
    testsupport::WriteTable(dir.File("parcels.dbf"), {{"ID", 'C', 4, 0}}, {{"a"}});
    testsupport::WriteTable(dir.File("upper.dbf"), {{"ID", 'C', 4, 0}}, {{"b"}});
    // Renaming leaves no upper.dbf behind, so this table can be found only under its upper-case
    // extension.
    std::filesystem::rename(dir.File("upper.dbf"), dir.File("upper.DBF"));
    // This copy differs from its source only in letter case, so the test needs a file system that
    // tells the two names apart.
    std::filesystem::copy_file(dir.File("parcels.dbf"), dir.File("parcels.Dbf"));
    std::filesystem::copy_file(dir.File("parcels.dbf"), dir.File("parcels"));
    testsupport::WriteFile(dir.File("broken.dbf"), "no table");

    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {dir.File("parcels.dbf"), true},  {dir.File("upper.DBF"), true},
        {dir.File("parcels.Dbf"), false},  // shapelib could read it, but the name is wrong
        {dir.File("parcels"), false},     {dir.File("missing.dbf"), false},
        {dir.File("broken.dbf"), false},  {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CDbfTableLayer layer("map_attr", c.path);
        EXPECT_EQ(layer.Open(nullptr, 0), c.opens);
        // Opening reads no rows as far as this flag goes: it stays false after a successful open
        // too, until a load finishes.
        EXPECT_FALSE(layer.IsLoaded());
        if (c.opens) {
            EXPECT_NE(layer.GetStore(), nullptr);
            EXPECT_EQ(layer.GetFieldCount(), 1);
        } else {
            // A layer that failed to open still answers calls: the pointers are null, the counts
            // are zero, and loading a row returns 0.
            EXPECT_EQ(layer.GetStore(), nullptr);
            EXPECT_EQ(layer.GetTable(), nullptr);
            EXPECT_EQ(layer.GetFieldCount(), 0);
            EXPECT_EQ(layer.LoadRecords({0}, nullptr), 0);
            EXPECT_EQ(layer.GetCpgText(), std::nullopt);
        }
    }
    CDbfTableLayer upper("map_attr", dir.File("upper.DBF"));
    ASSERT_TRUE(upper.Open(nullptr, 0));
    // The two tables hold different values, so "b" proves that the row came from the .DBF file and
    // not from parcels.dbf.
    EXPECT_EQ(ValueOf(upper, 0, 0), "b");
}

class CDbfTableLayerLoadTest : public ::testing::Test {
protected:
    // The layer is constructed before this runs, when the file does not exist yet; only Open needs
    // it. A failed assertion here keeps the test body from running on an unopened layer.
    void SetUp() override {
        testsupport::WriteTable(m_dir.File("cities.dbf"), {{"NAME", 'C', 12, 0}},
                                {{"Seoul"}, {"Busan"}, {"Incheon"}, {"Daegu"}});
        ASSERT_TRUE(m_layer.Open(nullptr, 0));
    }

    // Must stay declared before m_layer, whose initializer calls File() on it. Members are
    // destroyed in reverse order, so the layer also goes before its directory.
    TempDir m_dir;
    CDbfTableLayer m_layer{"map_attr", m_dir.File("cities.dbf")};
};

TEST_F(CDbfTableLayerLoadTest, LoadRecordsReadsTheListedRowsAfresh) {
    // Puts row 0 into the store, so that the count of 2 after the load shows that earlier records
    // were dropped.
    ASSERT_NE(m_layer.GetTable()->Get(0), nullptr);
    // Row 3 is listed twice but is stored and counted once.
    EXPECT_EQ(m_layer.LoadRecords({3, 1, 3}, nullptr), 2);
    EXPECT_TRUE(m_layer.IsLoaded());
    CCachedRecordTable& table = *m_layer.GetTable();
    EXPECT_EQ(table.GetCount(), 2);
    std::vector<int32_t> numbers;
    // The walk has to be rewound before the first Next. It yields rows by ascending number, 1 then
    // 3, not in the order of the list.
    table.CRecordMap::Rewind();
    while (CItem* item = table.CRecordMap::Next()) numbers.push_back(item->GetNumber());
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(ValueOf(m_layer, 3, 0), "Daegu");

    // Rows that cannot be read are left out.
    EXPECT_EQ(m_layer.LoadRecords({-1, 2, 4, 99}, nullptr), 1);
    // The table has rows 0 to 3, so 4 is the first one past the end and only row 2 can be read. It
    // replaces rows 1 and 3 from the load before.
    EXPECT_EQ(table.GetCount(), 1);
    EXPECT_EQ(ValueOf(m_layer, 2, 0), "Incheon");
}

TEST_F(CDbfTableLayerLoadTest, LoadRecordsHonoursTheCancelFlag) {
    const std::atomic<bool> cancelled{true};
    ASSERT_NE(m_layer.GetTable()->Get(0), nullptr);
    EXPECT_EQ(m_layer.LoadRecords({0, 1}, &cancelled), 0);
    // A result of 0 alone does not tell a cancelled load from one that had nothing to read; the
    // loaded flag does. The store is emptied even so, losing the row 0 fetched above.
    EXPECT_FALSE(m_layer.IsLoaded());
    EXPECT_EQ(m_layer.GetTable()->GetCount(), 0);

    // An empty list has nothing to cancel.
    EXPECT_EQ(m_layer.LoadRecords({}, &cancelled), 0);
    EXPECT_TRUE(m_layer.IsLoaded());

    // A cancelled load after a finished one clears the loaded flag again.
    EXPECT_EQ(m_layer.LoadRecords({0}, &cancelled), 0);
    EXPECT_FALSE(m_layer.IsLoaded());
}

TEST_F(CDbfTableLayerLoadTest, LoadForLayerReportsTheFeatureCount) {
    // Three points against four table rows, so a result of 3 can only be the feature count.
    testsupport::WritePoints(m_dir.File("cities.shp"), {{1, 1}, {2, 2}, {3, 3}});
    CShapeFileLayer shapes("shp", m_dir.File("cities.shp"));
    ASSERT_TRUE(shapes.Open(nullptr, 0, 0));
    ASSERT_EQ(shapes.Load(Bounds{}, nullptr, nullptr, 0), 3);
    // One record is in the store beforehand, so the final count of 1 shows that LoadForLayer
    // neither cleared the store nor added to it.
    ASSERT_NE(m_layer.GetTable()->Get(0), nullptr);

    EXPECT_EQ(m_layer.LoadForLayer(shapes, 0), 3);
    EXPECT_TRUE(m_layer.IsLoaded());
    EXPECT_EQ(m_layer.GetTable()->GetCount(), 1);  // this table's store is not touched
}

TEST(CDbfTableLayer, ValuesAreTrimmedOfBlanksOnly) {
    const TempDir dir;
    // The row with the embedded zero byte needs the explicit length 6, as a plain literal would
    // end at that byte. Its value stops at the zero and then loses the blank before it, giving
    // "ab". Tabs and inner blanks survive, and a numeric field holding "x" is returned as text.
    testsupport::WriteRawTable(dir.File("t.dbf"), {{"TEXT", 'C', 16, 0}, {"NUM", 'N', 8, 0}},
                               {{"  Seoul  ", "      42"},
                                {"", "        "},
                                {"\tTab\t", "-3.5"},
                                {std::string("ab \0cd", 6), "1"},
                                {" a  b ", "x"}});
    CDbfTableLayer layer("map_attr", dir.File("t.dbf"));
    ASSERT_TRUE(layer.Open(nullptr, 0));
    struct Case {
        int32_t row;
        const char* text;
        const char* number;
    };
    const Case cases[] = {
        {0, "Seoul", "42"}, {1, "", ""}, {2, "\tTab\t", "-3.5"}, {3, "ab", "1"}, {4, "a  b", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(ValueOf(layer, c.row, 0), c.text);
        EXPECT_EQ(ValueOf(layer, c.row, 1), c.number);
    }
}

TEST(CDbfTableLayer, WideCharacterFieldsAreReadWhole) {
    const TempDir dir;
    // The width 2000 is 7 * 256 + 208, so it does not fit in one byte. The closing 'z' reveals a
    // value cut at its end, and the fields after it reveal a wrong offset.
    std::string wide(1999, 'w');
    wide += 'z';
    testsupport::WriteRawTable(dir.File("wide.dbf"),
                               {{"LONG", 'C', 2000, 0}, {"NEXT", 'C', 5, 0}, {"N", 'N', 3, 0}},
                               {{wide, "after", "7"}, {"short", "x", "8"}});
    CDbfTableLayer layer("map_attr", dir.File("wide.dbf"));
    ASSERT_TRUE(layer.Open(nullptr, 0));
    EXPECT_EQ(ValueOf(layer, 0, 0), wide);
    EXPECT_EQ(ValueOf(layer, 0, 1), "after");
    EXPECT_EQ(ValueOf(layer, 0, 2), "7");
    EXPECT_EQ(ValueOf(layer, 1, 0), "short");
    EXPECT_EQ(ValueOf(layer, 1, 1), "x");
    EXPECT_EQ(ValueOf(layer, 1, 2), "8");
}

TEST(CDbfTableLayer, StrayHighWidthByteOfANarrowFieldIsIgnored) {
    // Some writers leave a number in byte 17 of character fields; the record length shows the
    // field is only as wide as byte 16 says.
    const TempDir dir;
    testsupport::WriteTable(dir.File("t.dbf"), {{"NAME", 'C', 10, 0}, {"NEXT", 'C', 4, 0}},
                            {{"Seoul", "KR"}});
    {
        // Opening for both input and output keeps the existing contents. The enclosing block
        // closes the stream, so the patched byte is on disk before the layer opens the file.
        std::fstream file(dir.File("t.dbf"), std::ios::in | std::ios::out | std::ios::binary);
        // Skips the 32-byte file header to byte 17 of the first field descriptor. Read as a high
        // byte, the 2 would make the width 2 * 256 + 10 = 522, while a whole record is only 1 + 10
        // + 4 = 15 bytes.
        file.seekp(32 + 17);
        file.put(2);
    }
    CDbfTableLayer layer("map_attr", dir.File("t.dbf"));
    ASSERT_TRUE(layer.Open(nullptr, 0));
    EXPECT_EQ(ValueOf(layer, 0, 0), "Seoul");
    EXPECT_EQ(ValueOf(layer, 0, 1), "KR");
}

TEST(CDbfTableLayer, ReportsCodePageHintsAndKeepsBytesAsStored) {
    const std::string seoul949 = "\xBC\xAD\xBF\xEF";
    // The mark is a literal of its own because C is a hex digit and would be taken into the \xBF
    // escape. The string is a named variable because the case table keeps only a pointer to its
    // characters.
    const std::string markedCpg = "\xEF\xBB\xBF" + std::string("CP949");
    struct Case {
        const char* what;
        const char* cpg;     // written beside the table, or none
        unsigned char ldid;  // header byte 29
        std::optional<std::string> cpgText;
    };
    // The two hints are reported side by side and neither replaces the other: with both present
    // each is returned, and a language driver alone leaves the .cpg text empty of any value.
    const Case cases[] = {
        {".cpg alone", "949", 0x00, "949"},
        {"language driver alone", nullptr, 0x79, std::nullopt},
        {"both", "UTF-8", 0x57, "UTF-8"},
        {".cpg after a byte-order mark", markedCpg.c_str(), 0x00, "CP949"},
        {"neither", nullptr, 0x00, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that a .cpg file from one case does not lie beside the
        // table of the next.
        const TempDir dir;
        testsupport::WriteTable(dir.File("t.dbf"), {{"NAME", 'C', 10, 0}}, {{seoul949}}, c.cpg);
        testsupport::SetLanguageDriver(dir.File("t.dbf"), c.ldid);
        CDbfTableLayer layer("map_attr", dir.File("t.dbf"));
        ASSERT_TRUE(layer.Open(nullptr, 0));
        EXPECT_EQ(layer.GetCpgText(), c.cpgText);
        EXPECT_EQ(layer.GetLanguageDriver(), c.ldid);
        EXPECT_EQ(ValueOf(layer, 0, 0), seoul949);
    }
}

// Only text that some code page could read differently is sampled: numbers, ASCII values and
// the blanks that pad values are left out, so a table's few accented names are not drowned.
TEST(CDbfTableLayer, SamplesFieldNamesAndNonAsciiTextValues) {
    const TempDir dir;
    testsupport::WriteTable(dir.File("t.dbf"),
                            {{"NAME", 'C', 20, 0}, {"POP", 'N', 10, 0}, {"R\xC9GION", 'C', 20, 0}},
                            {{"Springfield", "5", "Ohio"},
                             {"M\xE9xico", "12", "Am\xE9rica del Norte"},
                             {"Salem", "7", "Oregon"},
                             {"\xC5land", "3", "Europe"}});
    CDbfTableLayer layer("map_attr", dir.File("t.dbf"));
    ASSERT_TRUE(layer.Open(nullptr, 0));
    // Field names come first, then values row by row, each ended by a newline. With the limit of
    // 10 below, the name takes 7 bytes and the first value brings the total to 14, past the limit;
    // the rest of that row is still added, and the last row is not reached.
    EXPECT_EQ(layer.SampleText(1024), "R\xC9GION\nM\xE9xico\nAm\xE9rica del Norte\n\xC5land\n");
    // Whole values only, so that no character is cut; the row being read is finished.
    EXPECT_EQ(layer.SampleText(10), "R\xC9GION\nM\xE9xico\nAm\xE9rica del Norte\n");

    CDbfTableLayer unopened("map_attr", dir.File("t.dbf"));
    EXPECT_EQ(unopened.SampleText(1024), "");
}

// The rows are read many at a time: values past the first stretch are sampled alike, and a file
// cut short inside a row ends the sample at the last whole row.
TEST(CDbfTableLayer, SamplesAcrossStretchesOfRowsUpToACutShortRow) {
    const TempDir dir;
    const std::string path = dir.File("t.dbf");
    std::vector<std::vector<std::string>> rows(3000, std::vector<std::string>{"Bern"});
    // The marked rows lie far apart and carry their own number, so the sample shows which of them
    // were reached.
    for (const int row : {500, 1400, 2900}) rows[row][0] = "Z\xFCrich " + std::to_string(row);
    testsupport::WriteTable(path, {{"NAME", 'C', 200, 0}}, rows);
    {
        CDbfTableLayer layer("map_attr", path);
        ASSERT_TRUE(layer.Open(nullptr, 0));
        EXPECT_EQ(layer.SampleText(1 << 20), "Z\xFCrich 500\nZ\xFCrich 1400\nZ\xFCrich 2900\n");
    }
    // File header, one field descriptor and the byte that ends the descriptor list: 65 bytes.
    const std::size_t header = 32 + 32 + 1;
    // A row takes 201 bytes, the deletion mark and 200 of text. Rows 0 to 2899 stay whole and row
    // 2900 keeps 100 bytes. Its short text lies within those, yet it must not be sampled, because
    // the row is incomplete.
    testsupport::Truncate(path, header + 2900 * 201 + 100);
    CDbfTableLayer cut("map_attr", path);
    ASSERT_TRUE(cut.Open(nullptr, 0));
    EXPECT_EQ(cut.SampleText(1 << 20), "Z\xFCrich 500\nZ\xFCrich 1400\n");
}

TEST(TablePathFor, PrefersLowerCaseAndFallsBackToUpperCase) {
    const TempDir dir;
    const std::string shp = dir.File("roads.shp");
    EXPECT_EQ(TablePathFor(shp), dir.File("roads.dbf"));  // neither exists
    testsupport::WriteFile(dir.File("roads.DBF"), "x");
    EXPECT_EQ(TablePathFor(shp), dir.File("roads.DBF"));
    // The case of the .shp extension has no say: .SHP leads to whichever table exists, just as
    // .shp does.
    EXPECT_EQ(TablePathFor(dir.File("roads.SHP")), dir.File("roads.DBF"));
    testsupport::WriteFile(dir.File("roads.dbf"), "x");
    EXPECT_EQ(TablePathFor(shp), dir.File("roads.dbf"));
    // Only a dot in the last path component starts an extension. Here the dots belong to the
    // directory, so .dbf is appended and nothing is cut off.
    EXPECT_EQ(TablePathFor(dir.File("my.roads.v2/roads")), dir.File("my.roads.v2/roads.dbf"));
}

}  // namespace
