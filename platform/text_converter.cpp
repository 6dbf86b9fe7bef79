#include "platform/text_converter.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/code_page.h"

namespace platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

iconv_t AsIconv(void* handle) { return static_cast<iconv_t>(handle); }

// iconv passes U+FFFE and U+FFFF through from the Unicode code pages (UTF-16, UTF-32,
// GB18030), but XML 1.0 forbids both. They become U+FFFD, which has the same UTF-8 length.
std::size_t ReplaceNonCharacters(char* text, std::size_t size) {
    std::size_t replaced = 0;
    for (std::size_t i = 0; i + 2 < size; ++i) {
        if (text[i] == '\xEF' && text[i + 1] == '\xBF' &&
            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            text[i + 2] = '\xBD';
            ++replaced;
            i += 2;
        }
    }
    return replaced;
}

}  // namespace

bool IsAscii(std::string_view text) {
    // Word-at-a-time check: this runs on every value of every record.
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

void CTextConverter::IconvCloser::operator()(void* handle) const { iconv_close(AsIconv(handle)); }

bool CTextConverter::Open(std::string_view codePage) {
    m_iconv.reset();
    // Until another code page opens, the converter checks UTF-8 again: a refused name must not
    // leave it converting through the handle just closed.
    m_isUtf8 = true;
    m_asciiCompatible = true;
    m_codePage = "UTF-8";
    m_replaced = 0;
    if (IsUtf8Name(codePage)) return true;
    const std::string name(codePage);
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    m_iconv.reset(cd);
    m_isUtf8 = false;
    m_codePage = name;
    // Some code pages iconv knows (UTF-16, EBCDIC) do not keep ASCII as it is.
    constexpr std::string_view probe = "<?xml &>\t\r\nAZaz09_-./:;=\"'";
    std::string converted;
    m_asciiCompatible = true;
    AppendThroughIconv(probe, converted);
    m_asciiCompatible = converted == probe;
    m_replaced = 0;
    return true;
}

std::string CTextConverter::ToUtf8(std::string_view text) {
    std::string out;
    AppendUtf8(text, out);
    return out;
}

void CTextConverter::AppendUtf8(std::string_view text, std::string& out) {
    if (m_asciiCompatible && IsAscii(text)) {
        out.append(text);
    } else if (m_isUtf8) {
        AppendValidatedUtf8(text, out);
    } else {
        AppendThroughIconv(text, out);
    }
}

void CTextConverter::AppendValidatedUtf8(std::string_view text, std::string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1Fu, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0Fu, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07u, minimum = 0x10000;
        }
        bool valid = len != 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (s[i + k] & 0x3Fu);
            }
        }
        // Overlong forms, surrogates, values past U+10FFFF, and the two non-characters that
        // XML 1.0 forbids are all treated as invalid.
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
                      cp == 0xFFFE || cp == 0xFFFF)) {
            valid = false;
        }
        if (valid) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out.append(kReplacement);
            ++m_replaced;
            ++i;
        }
    }
}

void CTextConverter::AppendThroughIconv(std::string_view text, std::string& out) {
    const iconv_t cd = AsIconv(m_iconv.get());
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    const std::size_t start = out.size();
    std::size_t used = 0;
    out.resize(start + text.size() * 3 + 16);
    while (true) {
        char* outPtr = out.data() + start + used;
        std::size_t outLeft = out.size() - start - used;
        const std::size_t before = outLeft;
        const std::size_t rc = iconv(cd, inLeft > 0 ? &in : nullptr, &inLeft, &outPtr, &outLeft);
        used += before - outLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() + inLeft * 4 + 16);
            continue;
        }
        // EILSEQ: an invalid byte; EINVAL: a sequence cut off by the end of the text. Either
        // way one byte becomes U+FFFD and the conversion restarts on the next byte.
        const std::size_t needed = start + used + kReplacement.size();
        if (out.size() < needed + inLeft * 4 + 16) out.resize(needed + inLeft * 4 + 16);
        std::memcpy(out.data() + start + used, kReplacement.data(), kReplacement.size());
        used += kReplacement.size();
        ++m_replaced;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (inLeft == 0) break;
    }
    out.resize(start + used);
    m_replaced += ReplaceNonCharacters(out.data() + start, used);
}

}  // namespace platform
