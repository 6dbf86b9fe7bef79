#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "export/run_request.h"

namespace cli {

// Prints the end-of-run report: warnings on lines of their own and one summary line, or one
// JSON object holding both so that scripts read a single line.
// shapes adds what building the geometry did (--geometry shapes or both); presentation the
// style classes, folders and unreadable times (any style, balloon, time or folder option);
// tiles the tree of a regionated archive; numbers the count of field values that hold no
// number (any option that reads numbers from a field); simplified the vertices the records held
// before --simplify.
void PrintReport(const exporter::ExportReport& report, const std::vector<std::string>& warnings,
                 bool json, std::ostream& err, bool shapes = false, bool presentation = false,
                 bool tiles = false, bool numbers = false, bool simplified = false);

}  // namespace cli
