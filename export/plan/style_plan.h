#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/geometry/record_geometry.h"

class CAttrRecord;
class CFeatureList;
class CCachedRecordTable;

namespace platform {
class CTextConverter;
}

namespace exporter {

// The icon of point placemarks: the client's own, one the program draws, or one at a URL.
enum class IconShape { Default, Circle, Pin, Square, Url };

// How placemarks look. The defaults ask for nothing, and the document then has no style.
struct StyleRequest {
    std::optional<int> colorField;       // one class per category or numeric class of this field
    int classes = 5;                     // quantile classes of a numeric field
    std::vector<double> breaks;          // class limits of a numeric field instead, ascending
    std::string palette;                 // empty: Set3 for categories, YlOrRd for numbers
    std::optional<std::uint32_t> color;  // 0xRRGGBB for every placemark, without colorField
    IconShape icon = IconShape::Default;
    std::string iconUrl;  // IconShape::Url
    std::optional<double> iconScale;
    std::optional<double> labelScale;
    std::optional<double> lineWidth;
    std::optional<double> fillOpacity;  // 0..1
    bool noFill = false;

    [[nodiscard]] bool Any() const;
};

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

    [[nodiscard]] bool Empty() const { return classes.empty(); }
    [[nodiscard]] int ClassOf(std::int32_t record) const {
        if (record < 0 || static_cast<std::size_t>(record) >= recordClass.size()) return 0;
        return recordClass[static_cast<std::size_t>(record)];
    }
};

// "s0", "s1", ...: the id of a class's Style.
[[nodiscard]] std::string StyleId(int classIndex);

// Every record's row by record number, fetched once from the table for the passes that need
// them all (classes, folders, the writing itself); none for a record without a row. The table
// keeps every row it has read for the run, so the pointers stay valid as long as it lives.
class CRowIndex final {
public:
    CRowIndex() = default;
    CRowIndex(const CFeatureList& features, CCachedRecordTable* table);

    [[nodiscard]] const CAttrRecord* Get(std::int32_t number) const {
        if (number < 0 || static_cast<std::size_t>(number) >= m_rows.size()) return nullptr;
        return m_rows[static_cast<std::size_t>(number)];
    }

private:
    std::vector<const CAttrRecord*> m_rows;
};

// Sorts the records into classes by request.colorField, or puts them all in one class when
// another style option is given; an empty plan when none is. Values come from rows, the
// field's name and kind from table.
[[nodiscard]] StylePlan PlanStyles(const StyleRequest& request, const CFeatureList& features,
                                   const CRowIndex& rows, const CCachedRecordTable* table,
                                   platform::CTextConverter& converter);

// What the placemarks of a document draw, deciding which parts a Style needs.
struct DrawnKinds {
    bool points = false;
    bool lines = false;
    bool polygons = false;
};
[[nodiscard]] DrawnKinds KindsDrawn(int featureKind, GeometryMode mode);

// Appends the shared Style elements of the plan, one per class, each with the parts the drawn
// kinds use. iconHref is where the built-in icon lies relative to the document (unused for the
// client's own icon or a URL).
void AppendSharedStyles(std::string& out, const StylePlan& plan, const StyleRequest& request,
                        DrawnKinds kinds, const std::string& iconHref);

// "aabbggrr", the byte order of KML colours, for an RGB colour and an opacity of 0..1.
[[nodiscard]] std::string KmlColor(std::uint32_t rgb, double opacity = 1.0);

}  // namespace exporter
