#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "layers/attr_record.h"
#include "layers/types.h"
#include "platform/byte_sink.h"
#include "platform/text_converter.h"

namespace exporter {

// Writes the KML document into a sink (an output file, or a KMZ's deflater), in large chunks.
// Attribute text is converted from its code page to UTF-8 and escaped; the document's own markup is
// ASCII and written as it is. A failed write sticks: later calls do nothing and Flush reports it.
class CKmlWriter final {
public:
    CKmlWriter(platform::IByteSink& file, platform::CTextConverter& converter);
    CKmlWriter(const CKmlWriter&) = delete;
    CKmlWriter& operator=(const CKmlWriter&) = delete;

    // Attribute text from here on is in this code page (the next layer's); it must outlive its
    // use here.
    void SetConverter(platform::CTextConverter& converter) { m_converter = &converter; }

    void WriteHeader();
    void BeginPlacemark();
    // The name element, from a value in the source code page.
    void WriteName(std::string_view value);
    // A field name from the source code page as the name attribute of a Data element: in
    // UTF-8 and escaped. Made once per run for WriteExtendedData.
    [[nodiscard]] std::string MakeDataName(std::string_view fieldName);
    // The ExtendedData element: a Data element per field the record has, named by dataNames
    // and holding the value converted and escaped like a name. Goes after the name element
    // and before the point.
    void WriteExtendedData(std::span<const std::string> dataNames, const CAttrRecord& record);
    // A value from the source code page as escaped character data, with nothing around it.
    void WriteText(std::string_view value);
    void WritePoint(const Point& point);
    // Decimals of the coordinates WritePoint writes; six unless set.
    void SetPrecision(int precision) { m_precision = precision; }
    void EndPlacemark();
    void WriteFooter();

    // Converts text from the source code page to UTF-8 and writes it; line feeds become CR LF.
    void WriteUtf8(std::string_view text);
    // Writes bytes that are already the document's own UTF-8 text.
    void WriteRaw(std::string_view bytes);

    // Writes what is buffered. False when any write failed.
    [[nodiscard]] bool Flush();
    // Writes what is buffered and tells the sink that a piece of its own (an archive's
    // entry) ends here, so that it can be packed while the next is written.
    void EndPiece();
    // Every byte handed to the writer so far, buffered or written: where the next one lands.
    [[nodiscard]] std::uint64_t GetOffset() const { return m_flushed + m_buffer.size(); }

private:
    void MaybeFlush();
    // Converts a value from the source code page and appends it as escaped character data.
    void AppendText(std::string_view value);

    platform::IByteSink& m_file;
    platform::CTextConverter* m_converter;  // non-owning, never null
    std::string m_buffer;
    std::string m_scratch;
    bool m_failed = false;
    int m_precision = 6;
    std::uint64_t m_flushed = 0;
};

}  // namespace exporter
