#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/run_request.h"

class CAttrRecord;
class CCachedRecordTable;

namespace platform {
class CTextConverter;
}

namespace exporter {

class CKmlWriter;

// Splits a template into text and {FIELD} placeholders ("{{" and "}}" stand for braces);
// "table" gives the table of every field. Placeholders keep their names for the caller to
// resolve. None, with the reason in error, for a brace left open or an empty placeholder.
[[nodiscard]] std::optional<BalloonTemplate> SplitBalloonTemplate(std::string_view text,
                                                                  std::string& error);

// Writes the description element of placemarks from a template, prepared once per run: the
// template's text made safe for a CDATA section, the table's field names converted and escaped.
// Values are converted from the table's code page and escaped as they are written, so the
// balloon shows them as text, never as markup.
class CBalloonWriter final {
public:
    CBalloonWriter(const BalloonTemplate& balloon, const CCachedRecordTable* table,
                   platform::CTextConverter& converter);

    void Write(CKmlWriter& writer, const CAttrRecord& record) const;

private:
    struct Part {
        std::string html;  // written before the value
        int field = -1;    // none after the last text
    };
    std::vector<Part> m_parts;
    std::string m_end;
};

}  // namespace exporter
