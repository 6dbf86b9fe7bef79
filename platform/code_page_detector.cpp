#include "platform/code_page_detector.h"

#include <uchardet.h>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/free_with.h"
#include "platform/text_converter.h"

namespace platform {

namespace {

// The least non-ASCII text, in bytes, that a non-Latin answer needs to count as sure: below it
// the detector was seen to take Korean for Chinese or Greek, and Russian for Mac Cyrillic.
constexpr std::size_t kSureDetectionBytes = 48;

using UchardetPtr = std::unique_ptr<std::remove_pointer_t<uchardet_t>, FreeWith<uchardet_delete>>;

std::string RunDetector(std::string_view sample) {
    const UchardetPtr detector(uchardet_new());
    if (!detector) return {};
    if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) return {};
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name != nullptr ? std::string(name) : std::string();
}

// The code page to read for the detector's answer. It names the ISO pages and the older
// standards; tables are nearly always written by Windows programs, in the ANSI code page that
// extends or replaces them, and the detector tells these pairs apart no better than chance.
std::string PreferredName(const std::string& detected) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> preferred{{
        {"ISO-8859-1", "CP1252"},
        {"ISO-8859-2", "CP1250"},
        {"ISO-8859-9", "CP1254"},
        {"ISO-8859-13", "CP1257"},
        {"SHIFT_JIS", "CP932"},
        {"EUC-KR", "CP949"},
        {"UHC", "CP949"},
        {"BIG5", "CP950"},
        {"IBM852", "CP852"},
        {"IBM855", "CP855"},
        {"IBM866", "CP866"},
    }};
    for (const auto& [name, windows] : preferred) {
        if (detected == name) return std::string(windows);
    }
    if (detected.starts_with("WINDOWS-")) return "CP" + detected.substr(8);
    return detected;
}

// The sample in UTF-8, or none when iconv meets a byte the code page does not define.
std::optional<std::string> DecodeWhole(std::string_view sample, const std::string& codePage) {
    CTextConverter converter;
    // Table text is padded with blanks and holds digits: a code page that moves ASCII (UTF-16,
    // EBCDIC) cannot be the table's, however well it decodes.
    if (!converter.Open(codePage) || !converter.IsAsciiCompatible()) return std::nullopt;
    std::string decoded = converter.ToUtf8(sample);
    if (converter.GetReplacedBytes() != 0) return std::nullopt;
    return decoded;
}

// Scripts that no Latin code page produces: a decoding into them is evidence of its own.
bool IsDistinctiveScript(char32_t cp) {
    return (cp >= 0x0370 && cp < 0x0800)      // Greek, Cyrillic, Armenian, Hebrew, Arabic
           || (cp >= 0x0E00 && cp < 0x0E80)   // Thai
           || (cp >= 0x10A0 && cp < 0x1200)   // Georgian, Hangul jamo
           || (cp >= 0x2E80 && cp < 0xA000)   // CJK radicals and ideographs, kana
           || (cp >= 0xAC00 && cp < 0xD7B0)   // Hangul syllables
           || (cp >= 0xF900 && cp < 0xFB00)   // CJK compatibility ideographs
           || (cp >= 0xFF00 && cp < 0xFFF0);  // half-width and full-width forms
}

// True when at least half of the non-ASCII characters of valid UTF-8 text are distinctive.
bool MostlyDistinctive(std::string_view utf8) {
    std::size_t nonAscii = 0;
    std::size_t distinctive = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t cp = lead & (length == 4 ? 0x07u : length == 3 ? 0x0Fu : 0x1Fu);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        ++nonAscii;
        if (IsDistinctiveScript(cp)) ++distinctive;
        i += length;
    }
    return nonAscii > 0 && distinctive * 2 >= nonAscii;
}

std::size_t CountNonAscii(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) ++count;
    }
    return count;
}

}  // namespace

DetectedCodePage DetectCodePage(std::string_view sample) {
    if (DecodeWhole(sample, "UTF-8")) return {"UTF-8", true};

    const std::string detected = RunDetector(sample);
    if (detected.empty() || IsUtf8Name(detected) || detected == "ASCII") return {};
    const std::string preferred = PreferredName(detected);
    std::vector<std::string> candidates{preferred};
    if (detected != preferred) candidates.push_back(detected);
    for (const std::string& name : candidates) {
        if (const auto decoded = DecodeWhole(sample, name)) {
            const bool sure =
                CountNonAscii(sample) >= kSureDetectionBytes && MostlyDistinctive(*decoded);
            return {name, sure};
        }
    }
    return {};
}

}  // namespace platform
