#include "export/placemark_writer.h"

#include "export/kml_balloon.h"
#include "export/kml_styles.h"
#include "export/kml_text.h"
#include "export/kml_writer.h"
#include "layers/attr_record.h"

namespace exporter {

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The field's time as KML text; none for a blank or a value that is no date, counting the
// latter.
std::optional<std::string> TimeOf(const CAttrRecord* record, std::optional<int> field,
                                  PlacemarkCounts& counts) {
    if (record == nullptr || !field || *field >= record->GetValueCount()) return std::nullopt;
    const std::string_view value = Trimmed(record->GetValue(*field));
    if (value.empty()) return std::nullopt;
    auto time = ParseKmlTime(value);
    if (!time) {
        if (counts.timesUnreadable++ == 0) counts.firstUnreadableTime = std::string(value);
    }
    return time;
}

}  // namespace

CPlacemarkHead::CPlacemarkHead(const PlacemarkParts& parts) : m_parts(parts) {
    if (m_parts.styles == nullptr) return;
    for (std::size_t i = 0; i < m_parts.styles->classes.size(); ++i) {
        std::string url = "<styleUrl>";
        AppendXmlText(url, m_parts.styleDocument);
        url.append("#").append(StyleId(static_cast<int>(i))).append("</styleUrl>\r\n");
        m_styleUrls.push_back(std::move(url));
    }
}

void CPlacemarkHead::WriteTime(CKmlWriter& writer, const CAttrRecord* record,
                               PlacemarkCounts& counts) const {
    if (m_parts.time.when) {
        if (const auto when = TimeOf(record, m_parts.time.when, counts)) {
            writer.WriteRaw("<TimeStamp><when>" + *when + "</when></TimeStamp>\r\n");
        }
        return;
    }
    const auto begin = TimeOf(record, m_parts.time.begin, counts);
    const auto end = TimeOf(record, m_parts.time.end, counts);
    if (!begin && !end) return;
    std::string span = "<TimeSpan>";
    if (begin) span += "<begin>" + *begin + "</begin>";
    if (end) span += "<end>" + *end + "</end>";
    writer.WriteRaw(span + "</TimeSpan>\r\n");
}

void CPlacemarkHead::Write(CKmlWriter& writer, std::int32_t number, const CAttrRecord* record,
                           PlacemarkCounts& counts) const {
    writer.BeginPlacemark();
    if (m_parts.namedField) {
        if (record != nullptr && *m_parts.namedField < record->GetValueCount()) {
            writer.WriteName(record->GetValue(*m_parts.namedField));
        } else {
            ++counts.namesLeftOut;
        }
    }
    if (m_parts.balloon != nullptr && record != nullptr) m_parts.balloon->Write(writer, *record);
    if (m_parts.time.Any()) WriteTime(writer, record, counts);
    if (!m_styleUrls.empty()) {
        writer.WriteRaw(m_styleUrls[static_cast<std::size_t>(m_parts.styles->ClassOf(number))]);
    }
    if (!m_parts.dataNames.empty() && record != nullptr) {
        writer.WriteExtendedData(m_parts.dataNames, *record);
    }
}

}  // namespace exporter
