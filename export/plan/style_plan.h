#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/plan/row_index.h"
#include "export/run_request.h"

class CFeatureList;
class CCachedRecordTable;

namespace platform {
class CTextConverter;
}

namespace exporter {

// Categories beyond this many (the most frequent first) share the class "other".
inline constexpr int kMaxCategories = 12;
// The colour of "other" and of records without a usable value.
inline constexpr std::uint32_t kRestColor = 0x808080;

struct StyleClass {
    std::string label;  // UTF-8, as the legend shows it
    std::optional<std::uint32_t> color;
    int records = 0;
};

// The shared styles of one document: its classes and the class of every record. Built once
// per run; any writer of placemarks (one document or many tiles) takes a record's style from
// ClassOf and StyleId.
struct StylePlan {
    std::vector<StyleClass> classes;         // empty: the document has no style
    std::vector<std::uint16_t> recordClass;  // by record number; empty: every record in class 0
    std::string title;                       // the field's name (UTF-8), for the legend
    bool numeric = false;
    // Put before every Style id, so that the plans of many layers in one document never share
    // an id; empty for a document of one layer.
    std::string idPrefix;

    [[nodiscard]] bool Empty() const { return classes.empty(); }
    [[nodiscard]] int ClassOf(std::int32_t record) const {
        if (record < 0 || static_cast<std::size_t>(record) >= recordClass.size()) return 0;
        return recordClass[static_cast<std::size_t>(record)];
    }
};

// Sorts the records into classes by request.colorField, or puts them all in one class when
// another style option is given; an empty plan when none is. Values come from rows, the
// field's name and kind from table.
// The shortest text that reads back as the same number, for labels and style values.
[[nodiscard]] std::string ShortNumber(double value);

[[nodiscard]] StylePlan PlanStyles(const StyleRequest& request, const CFeatureList& features,
                                   const CRowIndex& rows, const CCachedRecordTable* table,
                                   platform::CTextConverter& converter);

}  // namespace exporter
