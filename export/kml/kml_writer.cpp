/*
 * Collects the document's markup and attribute text in one memory buffer and passes it to the sink
 * about a megabyte at a time. Markup is appended as it stands, while attribute values are first
 * converted and escaped by AppendText. Nothing here checks the order of calls, so the caller must
 * pair the begin and end calls itself. It must also finish with Flush, because what is still
 * buffered is not written on destruction.
 */
#include "export/kml/kml_writer.h"

#include <algorithm>

#include "export/kml/geometry_markup.h"
#include "export/kml/kml_text.h"

namespace exporter {

namespace {

constexpr std::size_t kChunk = 1 << 20;

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
    "<Document>\r\n";
constexpr std::string_view kFooter = "</Document>\r\n</kml>";

}  // namespace

CKmlWriter::CKmlWriter(platform::IByteSink& file, platform::CTextConverter& converter)
    : m_file(file), m_converter(&converter) {
    // The spare room lets a small append cross the chunk size without the buffer being
    // reallocated.
    m_buffer.reserve(kChunk + 4096);
}

void CKmlWriter::WriteHeader() { WriteRaw(kHeader); }

void CKmlWriter::BeginPlacemark() { WriteRaw("<Placemark>\r\n"); }

void CKmlWriter::WriteName(std::string_view value) {
    m_buffer.append("<name>");
    AppendText(value);
    m_buffer.append("</name>\r\n");
    MaybeFlush();
}

std::string CKmlWriter::MakeDataName(std::string_view fieldName) {
    std::string utf8;
    m_converter->AppendUtf8(fieldName, utf8);
    std::string escaped;
    AppendXmlAttributeText(escaped, utf8);
    return escaped;
}

void CKmlWriter::WriteExtendedData(std::span<const std::string> dataNames,
                                   const CAttrRecord& record) {
    m_buffer.append("<ExtendedData>\r\n");
    // The shorter of the two sets the count, so neither is read past its end: five names and three
    // values give three Data elements.
    const std::size_t count =
        std::min(dataNames.size(), static_cast<std::size_t>(record.GetValueCount()));
    for (std::size_t i = 0; i < count; ++i) {
        m_buffer.append("<Data name=\"");
        m_buffer.append(dataNames[i]);
        m_buffer.append("\"><value>");
        AppendText(record.GetValue(static_cast<int>(i)));
        m_buffer.append("</value></Data>\r\n");
    }
    m_buffer.append("</ExtendedData>\r\n");
    MaybeFlush();
}

void CKmlWriter::WriteText(std::string_view value) {
    AppendText(value);
    MaybeFlush();
}

void CKmlWriter::AppendText(std::string_view value) {
    // Pure ASCII in such a code page is already UTF-8, so it skips the conversion and the scratch
    // copy.
    if (m_converter->IsAsciiCompatible() && platform::IsAscii(value)) {
        AppendXmlText(m_buffer, value);
    } else {
        m_scratch.clear();
        m_converter->AppendUtf8(value, m_scratch);
        AppendXmlText(m_buffer, m_scratch);
    }
}

void CKmlWriter::WritePoint(const Point& point) {
    if (m_precision == 6) {
        m_buffer.append("<Point>\r\n");
        AppendCoordinatesLine(m_buffer, point.x, point.y);
        m_buffer.append("</Point>\r\n");
    } else {
        GeometryStyle style;
        style.precision = m_precision;
        AppendPoint(m_buffer, {point.x, point.y, 0.0}, style);
    }
    MaybeFlush();
}

void CKmlWriter::EndPlacemark() { WriteRaw("</Placemark>\r\n"); }

void CKmlWriter::WriteFooter() { WriteRaw(kFooter); }

void CKmlWriter::WriteUtf8(std::string_view text) {
    m_scratch.clear();
    m_converter->AppendUtf8(text, m_scratch);
    for (std::size_t i = 0; i < m_scratch.size(); ++i) {
        // A line feed that already follows a carriage return gets no second one: "a\nb\r\n"
        // becomes "a\r\nb\r\n".
        if (m_scratch[i] == '\n' && (i == 0 || m_scratch[i - 1] != '\r')) m_buffer.push_back('\r');
        m_buffer.push_back(m_scratch[i]);
    }
    MaybeFlush();
}

void CKmlWriter::WriteRaw(std::string_view bytes) {
    m_buffer.append(bytes);
    MaybeFlush();
}

void CKmlWriter::MaybeFlush() {
    if (m_buffer.size() >= kChunk) (void)Flush();
}

bool CKmlWriter::Flush() {
    // After a failure the sink is not called again, but the bytes are still counted and dropped,
    // so the buffer cannot grow without bound and GetOffset keeps advancing.
    if (!m_failed && !m_buffer.empty() && !m_file.Write(m_buffer)) m_failed = true;
    m_flushed += m_buffer.size();
    m_buffer.clear();
    return !m_failed;
}

void CKmlWriter::EndPiece() {
    // A failed write sticks; Flush reports it later.
    (void)Flush();
    // Comes after the flush, so that the buffered bytes land in the piece they belong to.
    m_file.EndPiece();
}

}  // namespace exporter
