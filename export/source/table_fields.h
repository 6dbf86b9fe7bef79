#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/source/code_page_choice.h"
#include "layers/shapefile_source.h"

namespace exporter {

// One field of a table as the user reads and types it: its name decoded to UTF-8.
struct TableField {
    std::string name;
    int kind = 0;  // FIELD_STRING, FIELD_INTEGER, FIELD_DOUBLE or FIELD_OTHER
};

// The fields of the table beside a shapefile, for the dialog's field list and --list-fields.
struct TableFields {
    std::string tablePath;
    bool opened = false;  // false: no readable table, and no fields
    CodePageChoice codePage;
    std::vector<TableField> fields;
};

// Opens the table beside shapePath and decodes its field names in the code page the export
// would use (userCodePage first, as ChooseCodePage orders the sources).
[[nodiscard]] TableFields ListTableFields(std::string_view shapePath,
                                          std::string_view userCodePage);
// The same for the table of a shapefile's source, wherever its files are.
[[nodiscard]] TableFields ListTableFields(const std::shared_ptr<const CShapefileSource>& source,
                                          std::string_view userCodePage);

// "string", "integer", "double" or "other".
[[nodiscard]] std::string_view FieldKindName(int kind);

}  // namespace exporter
