/*
 * Finds attribute values that should be numbers but are not, in two steps. NumberFields turns the
 * request into a list of field indexes, and CountUnreadableNumbers then tests those fields in the
 * row of each listed feature.
 */
#include "export/source/number_fields.h"

#include <algorithm>

#include "layers/cached_record_table.h"
#include "layers/feature_list.h"

namespace exporter {

std::vector<int> NumberFields(const ExportRequest& request, const CCachedRecordTable& table,
                              bool regionate, int folderField) {
    const auto numeric = [&table](int field) {
        const int kind = table.GetFields().Get(field).GetKind();
        return kind == FIELD_INTEGER || kind == FIELD_DOUBLE;
    };
    std::vector<int> fields;
    const auto add = [&](std::optional<int> field, bool onlyNumeric) {
        // The range test must come before the numeric one, which looks the field up by its index
        // untested.
        if (!field || *field < 0 || *field >= table.GetFieldCount()) return;
        if (onlyNumeric && !numeric(*field)) return;
        // One field can serve two options: with heights and colours both from field 3, the list
        // holds a single 3 and a bad value counts once.
        if (std::find(fields.begin(), fields.end(), *field) == fields.end()) {
            fields.push_back(*field);
        }
    };
    // Heights and ranks read a number from any field they are given; classes and folders only
    // from a numeric one, and text as text.
    if (request.geometry != GeometryMode::Pins) add(request.heightField, false);
    if (regionate) add(request.rankField, false);
    add(request.styling.colorField, true);
    add(folderField >= 0 ? std::optional<int>(folderField) : std::nullopt, true);
    return fields;
}

UnreadableNumbers CountUnreadableNumbers(const CFeatureList& features, const CRowIndex* rows,
                                         CCachedRecordTable* table,
                                         const std::vector<int>& fields) {
    UnreadableNumbers unreadable;
    if (fields.empty() || table == nullptr) return unreadable;
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        // The feature's number is the key to its row in either source.
        const CAttrRecord* record =
            rows != nullptr ? rows->Get(feature->GetNumber()) : table->Get(feature->GetNumber());
        if (record == nullptr) continue;
        for (const int field : fields) {
            // A row may hold fewer values than the table has fields. For fields {2, 5}, a row with
            // "1,5" and "n/a" there adds two to the count.
            if (field < record->GetValueCount()) unreadable.Check(record->GetValue(field), field);
        }
    }
    return unreadable;
}

}  // namespace exporter
