#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Converts text from one code page to UTF-8 through iconv. Bytes that are invalid in the
// source code page become U+FFFD, so the output is always valid UTF-8; the count of such
// bytes is kept for the run report.
class CTextConverter final {
public:
    CTextConverter() = default;
    CTextConverter(const CTextConverter&) = delete;
    CTextConverter& operator=(const CTextConverter&) = delete;

    // codePage is a name iconv knows ("UTF-8", "CP949"). False when iconv refuses it.
    [[nodiscard]] bool Open(std::string_view codePage);

    // Appends text converted to UTF-8 to out.
    void AppendUtf8(std::string_view text, std::string& out);
    [[nodiscard]] std::string ToUtf8(std::string_view text);

    // True when ASCII bytes stand for themselves in the source code page, so pure ASCII text
    // needs no conversion.
    [[nodiscard]] bool IsAsciiCompatible() const { return m_asciiCompatible; }
    [[nodiscard]] const std::string& GetCodePage() const { return m_codePage; }
    [[nodiscard]] std::size_t GetReplacedBytes() const { return m_replaced; }
    // Counts bytes another converter of the same text replaced (a second thread's), so this
    // one's count stays the run's.
    void CountReplaced(std::size_t bytes) { m_replaced += bytes; }

private:
    void AppendValidatedUtf8(std::string_view text, std::string& out);
    void AppendThroughIconv(std::string_view text, std::string& out);

    // Closes an iconv_t, kept as void* so that <iconv.h> stays in the .cpp.
    struct IconvCloser {
        void operator()(void* handle) const;
    };
    // iconv_t; none for UTF-8 sources, which are checked by hand
    std::unique_ptr<void, IconvCloser> m_iconv;
    bool m_isUtf8 = true;
    bool m_asciiCompatible = true;
    std::size_t m_replaced = 0;
    std::string m_codePage = "UTF-8";
};

// True when every byte of text is below 0x80.
[[nodiscard]] bool IsAscii(std::string_view text);

}  // namespace platform
