#pragma once

#include <string>
#include <vector>

class CDbfTableLayer;
class CShapeFileLayer;

namespace exporter {

// What the reading of the shapefile and its table did that the user should know of: a missing
// or short index, records of another shape type, rows without a record. table may be null.
[[nodiscard]] std::vector<std::string> ReadingWarnings(const CShapeFileLayer& shapes,
                                                       const CDbfTableLayer* table);

}  // namespace exporter
