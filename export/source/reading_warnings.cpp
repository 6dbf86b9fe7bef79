/*
 * Turns what the layers noted while reading into sentences for the user: first the index, then
 * records of a differing shape type, then surplus table rows. The checks do not depend on one
 * another, so a run can yield up to three warnings. An empty list means that none applied.
 */
#include "export/source/reading_warnings.h"

#include "layers/dbf_table_layer.h"
#include "layers/shape_file_layer.h"

namespace exporter {

std::vector<std::string> ReadingWarnings(const CShapeFileLayer& shapes,
                                         const CDbfTableLayer* table) {
    std::vector<std::string> warnings;
    const int records = shapes.GetRecordCount();
    switch (shapes.GetIndexSource()) {
        case ShapeIndexSource::File: break;
        case ShapeIndexSource::Missing:
            warnings.emplace_back(
                "no .shx beside the shapefile; records read from the .shp in order");
            break;
        case ShapeIndexSource::Short:
            warnings.push_back("the .shx lists " + std::to_string(shapes.GetListedRecords()) +
                               " records, the .shp holds " + std::to_string(records) +
                               "; records read from the .shp in order");
            break;
    }
    if (const int others = shapes.GetOtherTypeRecords(); others > 0) {
        // The pointer is dereferenced untested, which relies on a first record being known
        // whenever the count is above zero.
        const RecordOfType& first = *shapes.GetFirstOtherType();
        warnings.push_back(
            std::to_string(others) + " records are of another shape type than the " +
            std::string(ShapeTypeName(shapes.GetShapeType())) +
            " the file's header names (the first: record " + std::to_string(first.number) + ", a " +
            std::string(ShapeTypeName(first.shapeType)) + "); each was converted by its own type");
    }
    // Only surplus rows are reported: 12 rows against 10 records give a warning, 10 rows against
    // 12 records give none here.
    if (table != nullptr && table->GetRowCount() > records) {
        warnings.push_back("the .dbf holds " + std::to_string(table->GetRowCount()) +
                           " rows, the shapefile " + std::to_string(records) +
                           " records; the rows without a record are not converted");
    }
    return warnings;
}

}  // namespace exporter
