#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/kml_time.h"

class CAttrRecord;

namespace exporter {

class CBalloonWriter;
class CKmlWriter;
struct StylePlan;

// What every placemark of a run carries besides its geometry. Pointers are non-owning and
// may be null: nothing of that kind is written.
struct PlacemarkParts {
    std::optional<int> namedField;
    std::span<const std::string> dataNames;  // ExtendedData when not empty
    const StylePlan* styles = nullptr;
    // The document holding the shared styles, relative to the one written ("../doc.kml" from a
    // tile); empty when they are in the same document.
    std::string styleDocument;
    const CBalloonWriter* balloon = nullptr;
    TimeFields time;
};

// What writing placemark heads met that the report tells.
struct PlacemarkCounts {
    int namesLeftOut = 0;     // names on, but no row or no value for the placemark
    int timesUnreadable = 0;  // time values that are no date or time; blanks are not counted
    std::string firstUnreadableTime;  // as the table has it
};

// Writes the start of placemarks: the start tag and everything before the geometry, in the
// schema's order (name, description, time, styleUrl, ExtendedData). The document writer and
// any writer of tiles use it alike, so a placemark reads the same wherever it lands.
class CPlacemarkHead final {
public:
    explicit CPlacemarkHead(const PlacemarkParts& parts);

    void Write(CKmlWriter& writer, std::int32_t number, const CAttrRecord* record,
               PlacemarkCounts& counts) const;

private:
    void WriteTime(CKmlWriter& writer, const CAttrRecord* record, PlacemarkCounts& counts) const;

    PlacemarkParts m_parts;
    std::vector<std::string> m_styleUrls;  // one styleUrl line per class
};

}  // namespace exporter
