#include "export/kml/balloon_writer.h"

#include "export/kml/kml_text.h"
#include "export/kml/kml_writer.h"
#include "layers/cached_record_table.h"
#include "platform/text_converter.h"

namespace exporter {

namespace {

// Text for the inside of a CDATA section: bytes that are no UTF-8 replaced, the controls XML
// forbids dropped, and "]]>" split across two sections so it cannot end the first one early.
// The split comes last: dropping a control from "]\x01]>" makes one.
std::string CdataSafe(std::string_view html) {
    platform::CTextConverter utf8;
    (void)utf8.Open("UTF-8");
    const std::string valid = utf8.ToUtf8(html);
    std::string allowed;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto c = static_cast<unsigned char>(valid[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (c == '\n' && (allowed.empty() || allowed.back() != '\r')) allowed.push_back('\r');
        allowed.push_back(static_cast<char>(c));
    }
    std::string safe;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (allowed.compare(i, 3, "]]>") == 0) {
            safe.append("]]]]><![CDATA[>");
            i += 2;
            continue;
        }
        safe.push_back(allowed[i]);
    }
    return safe;
}

}  // namespace

std::optional<BalloonTemplate> SplitBalloonTemplate(std::string_view text, std::string& error) {
    BalloonTemplate balloon;
    if (text == "table") {
        balloon.table = true;
        return balloon;
    }
    std::string literal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            literal.push_back(c);
            ++i;
            continue;
        }
        if (c == '}') {
            error = "a '}' without its '{' (write '}}' for a brace)";
            return std::nullopt;
        }
        if (c != '{') {
            literal.push_back(c);
            continue;
        }
        const std::size_t close = text.find('}', i + 1);
        if (close == std::string_view::npos) {
            error = "a '{' without its '}' (write '{{' for a brace)";
            return std::nullopt;
        }
        const std::string_view name = text.substr(i + 1, close - i - 1);
        if (name.empty() || name.find('{') != std::string_view::npos) {
            error = "'{" + std::string(name) + "}' names no field";
            return std::nullopt;
        }
        balloon.pieces.push_back({std::move(literal), {}, -1});
        literal.clear();
        balloon.pieces.push_back({{}, std::string(name), -1});
        i = close;
    }
    if (!literal.empty()) balloon.pieces.push_back({std::move(literal), {}, -1});
    return balloon;
}

CBalloonWriter::CBalloonWriter(const BalloonTemplate& balloon, const CCachedRecordTable* table,
                               platform::CTextConverter& converter) {
    if (balloon.table) {
        std::string html = "<table>";
        const int fields = table != nullptr ? table->GetFieldCount() : 0;
        for (int i = 0; i < fields; ++i) {
            html += "<tr><th>";
            AppendXmlText(html, converter.ToUtf8(table->GetFieldName(i)));
            html += "</th><td>";
            m_parts.push_back({std::move(html), i});
            html = "</td></tr>";
        }
        m_end = html + "</table>";
        return;
    }
    // Text after a value that starts with ']' or '>' would end the section early when the
    // value (or the text before an empty one) ends in ']' or "]]"; it starts a section of its
    // own instead, which ends the current one at once whatever that ends in.
    const auto afterValue = [this](std::string html) {
        if (!m_parts.empty() && (html.starts_with('>') || html.starts_with(']'))) {
            html.insert(0, "]]><![CDATA[");
        }
        return html;
    };
    std::string html;
    for (const BalloonTemplate::Piece& piece : balloon.pieces) {
        if (piece.field < 0) {
            html += CdataSafe(piece.text);
            continue;
        }
        m_parts.push_back({afterValue(std::move(html)), piece.field});
        html.clear();
    }
    m_end = afterValue(std::move(html));
}

void CBalloonWriter::Write(CKmlWriter& writer, const CAttrRecord& record) const {
    writer.WriteRaw("<description><![CDATA[");
    for (const Part& part : m_parts) {
        writer.WriteRaw(part.html);
        if (part.field < record.GetValueCount()) writer.WriteText(record.GetValue(part.field));
    }
    writer.WriteRaw(m_end);
    writer.WriteRaw("]]></description>\r\n");
}

}  // namespace exporter
