/*
 * Groups features into folders in a single pass: a map orders the distinct values and holds each
 * one's position in a list of groups, which is laid out in the map's order at the end. Features
 * keep the list's order within their folder.
 */
#include "export/plan/folders.h"

#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "export/source/attribute_values.h"
#include "layers/cached_record_table.h"
#include "layers/feature_list.h"
#include "platform/text_converter.h"

namespace exporter {

std::vector<FolderGroup> GroupByField(const CFeatureList& features, const CRowIndex& rows,
                                      const CCachedRecordTable* table, int field,
                                      platform::CTextConverter& converter) {
    // Without a table the values sort as text, which puts "10" before "9".
    const bool numeric = table != nullptr && field < table->GetFieldCount() &&
                         (table->GetFields().Get(field).GetKind() == FIELD_INTEGER ||
                          table->GetFields().Get(field).GetKind() == FIELD_DOUBLE);
    // (rank, number, text): rank 0 for numbers, 1 for text, 2 for no value.
    using Key = std::tuple<int, double, std::string>;
    std::map<Key, std::size_t> index;
    std::vector<FolderGroup> groups;
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        const CAttrRecord* record = rows.Get(feature->GetNumber());
        Key key{2, 0.0, {}};
        if (record != nullptr && field < record->GetValueCount() &&
            !record->GetValue(field).empty()) {
            std::string text = converter.ToUtf8(record->GetValue(field));
            const std::optional<double> number =
                numeric ? ReadNumber(record->GetValue(field)) : std::nullopt;
            if (number) {
                // The text is part of the key, so values spelled differently get folders of their
                // own, side by side, even when their numbers are equal.
                key = {0, *number, std::move(text)};
            } else {
                // Text that does not read as a number in a numeric field sorts after the numbers.
                key = {1, 0.0, std::move(text)};
            }
        }
        auto [at, added] = index.emplace(std::move(key), groups.size());
        if (added) {
            // Taken from the stored key, since text and key have been moved from.
            const std::string& text = std::get<2>(at->first);
            groups.push_back({text.empty() ? std::string("(blank)") : text, {}});
        }
        groups[at->second].features.push_back(feature);
    }
    std::vector<FolderGroup> sorted;
    sorted.reserve(groups.size());
    for (const auto& [key, at] : index) sorted.push_back(std::move(groups[at]));
    return sorted;
}

}  // namespace exporter
