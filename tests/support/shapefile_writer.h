#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "layers/types.h"
#include "tests/support/files.h"

namespace testsupport {

// One record: its parts, each a run of vertices. No parts at all writes a null shape.
// partTypes (SHPP_* codes, one per part) matter to MultiPatch; empty writes shapelib's default.
struct ShapeRecord {
    std::vector<std::vector<Point>> parts;
    std::vector<int> partTypes = {};
    // Heights of the Z types, one per vertex in the order of the parts; empty writes zeros.
    std::vector<double> z = {};
};

// Writes a .shp/.shx pair through shapelib's writer. shapeType is a SHPT_* code.
void WriteShapes(const std::string& shpPath, int shapeType,
                 const std::vector<ShapeRecord>& records);
// A .shp/.shx pair whose header names headerType while each record has its own type, as some
// writers make them and shapelib's writer will not: every record is written by shapelib into a
// file of its own type, and its bytes are put together under a header of headerType (with the
// extent of them all).
struct TypedRecord {
    int shapeType;
    ShapeRecord record;
};
void WriteMixedShapes(const std::string& shpPath, int headerType,
                      const std::vector<TypedRecord>& records);
// Rewrites a .shx to list only the records numbered in keep (zero-based, in that order), its
// header's file length fixed up to match: an index cut short, or one that skips records.
void KeepIndexEntries(const std::string& shxPath, const std::vector<int>& keep);
// A point file with one record per point.
void WritePoints(const std::string& shpPath, const std::vector<Point>& points);

struct FieldSpec {
    std::string name;
    char type = 'C';
    int width = 20;
    int decimals = 0;
};

// Writes a .dbf through shapelib's writer, values as raw field text. codePage, when given,
// writes the .cpg beside it.
void WriteTable(const std::string& dbfPath, const std::vector<FieldSpec>& fields,
                const std::vector<std::vector<std::string>>& rows, const char* codePage = nullptr);

// Writes a dBASE III table byte by byte, for tables shapelib's writer cannot make: character
// fields wider than 255 bytes (the width stored in descriptor bytes 16 and 17 together) and
// values holding zero bytes. Names fill up to 11 bytes of the name area as given. Values are padded
// with blanks to their field's width; numeric fields keep the decimal count in byte 17.
void WriteRawTable(const std::string& dbfPath, const std::vector<FieldSpec>& fields,
                   const std::vector<std::vector<std::string>>& rows);

// A wide table: fieldCount character fields named F1 ... Fn, each width bytes (up to 65,534
// besides the deletion flag, written byte by byte like WriteRawTable), and a row per entry of
// rows, every field of it holding that value.
void WriteWideTable(const std::string& dbfPath, int fieldCount, int width,
                    const std::vector<std::string>& rows);

}  // namespace testsupport
