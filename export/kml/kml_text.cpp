/*
 * Turns numbers and UTF-8 strings into the text of a KML document, appending to the caller's
 * string. Numbers with six decimals and a magnitude below kFastLimit go through an integer
 * routine; others, NaN and infinities included, go to std::to_chars. Neither path consults the
 * locale. The two text functions escape for different places, element content and quoted attribute
 * values, and aren't interchangeable.
 */
#include "export/kml/kml_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace exporter {

namespace {

__extension__ typedef unsigned __int128 Uint128;

// Above this the scaled value no longer fits 64 bits; such numbers take the general path.
constexpr double kFastLimit = 9.0e12;

// Writes |value| rounded to six decimals as "integer.ffffff" at out and returns the end. The
// rounding is exact, half to even on the binary value, as printf and std::to_chars round: the
// double is m * 2^e exactly, so value * 10^6 is m * 5^6 * 2^(e+6), an integer shifted right
// by at most 1080 bits, which 128-bit arithmetic holds without loss.
char* WriteFixed6Fast(char* out, double value) {
    // The sign bit is left out of all that follows, so the caller writes the minus first. For 0.5
    // the mantissa is 2^52 and the exponent -53, scaled is 2^52 * 15625 and shift is 47, which
    // leaves 32 * 15625 = 500000 and prints "0.500000".
    const auto bits = std::bit_cast<uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t mantissa = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
    const int exponent = (biased == 0 ? 1 : biased) - 1075;
    const Uint128 scaled = static_cast<Uint128>(mantissa) * 15625u;
    const int shift = -(exponent + 6);
    uint64_t rounded = 0;
    if (shift <= 0) {
        rounded = static_cast<uint64_t>(scaled << -shift);
    } else if (shift < 128) {
        // At a shift of 128 or more, rounded stays 0: scaled is below 2^67, far under half a unit,
        // and shifting a 128-bit value that far would be undefined.
        const Uint128 one = 1;
        auto quotient = static_cast<uint64_t>(scaled >> shift);
        const Uint128 remainder = scaled & ((one << shift) - 1);
        const Uint128 half = one << (shift - 1);
        if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
        rounded = quotient;
    }
    const uint64_t whole = rounded / 1000000;
    auto decimals = static_cast<uint32_t>(rounded % 1000000);
    out = std::to_chars(out, out + 20, whole).ptr;
    *out++ = '.';
    // Filled from the right so that leading zeros stay: 42 becomes "000042".
    for (int i = 5; i >= 0; --i) {
        out[i] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    return out + 6;
}

}  // namespace

void AppendFixed6(std::string& out, double value) {
    if (std::fabs(value) < kFastLimit) {
        char buffer[32];
        char* end = buffer;
        // signbit rather than a comparison with zero, so -0.0 comes out as "-0.000000", as
        // std::to_chars gives it.
        if (std::signbit(value)) *end++ = '-';
        end = WriteFixed6Fast(end, value);
        out.append(buffer, end);
        return;
    }
    // The widest finite double in fixed notation has 309 integer digits.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

void AppendFixed(std::string& out, double value, int precision) {
    if (precision == 6) {
        AppendFixed6(out, value);
        return;
    }
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    out.append(buffer, result.ptr);
}

void AppendCoordinatesLine(std::string& out, double x, double y) {
    constexpr std::string_view open = "<coordinates>";
    constexpr std::string_view close = "</coordinates>\r\n";
    if (std::fabs(x) < kFastLimit && std::fabs(y) < kFastLimit) {
        // The whole line in one piece: two numbers of at most 21 characters each.
        char line[96];
        // At most 13 + 21 + 1 + 21 + 16 = 72 of the 96 bytes get used.
        char* end = line;
        std::memcpy(end, open.data(), open.size());
        end += open.size();
        if (std::signbit(x)) *end++ = '-';
        end = WriteFixed6Fast(end, x);
        *end++ = ',';
        if (std::signbit(y)) *end++ = '-';
        end = WriteFixed6Fast(end, y);
        std::memcpy(end, close.data(), close.size());
        end += close.size();
        out.append(line, end);
        return;
    }
    out.append(open);
    AppendFixed6(out, x);
    out.push_back(',');
    AppendFixed6(out, y);
    out.append(close);
}

void AppendXmlText(std::string& out, std::string_view utf8) {
    std::size_t runStart = 0;
    // Copies the pending run up to end and skips the byte at end, so a case that flushes must
    // write a replacement or the byte is dropped.
    const auto flush = [&](std::size_t end) {
        out.append(utf8.substr(runStart, end - runStart));
        runStart = end + 1;
    };
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Bytes that need no closer look stay in the run, multi-byte UTF-8 sequences among them;
        // only 0x00 to 0x26, '<' and '>' reach the switch.
        if (c >= 0x3F || (c > 0x26 && c != 0x3C && c != 0x3E)) continue;
        switch (c) {
            case '&':
                flush(i);
                out.append("&amp;");
                break;
            case '<':
                flush(i);
                out.append("&lt;");
                break;
            case '>':
                flush(i);
                out.append("&gt;");
                break;
            case '\t':
            case '\r': break;
            case '\n':
                flush(i);
                // A CR LF pair passes unchanged, as its CR went out with the run; only a bare line
                // feed gains one.
                if (i == 0 || utf8[i - 1] != '\r') out.push_back('\r');
                out.push_back('\n');
                break;
            default:
                if (c < 0x20) flush(i);
                break;
        }
    }
    if (runStart < utf8.size()) out.append(utf8.substr(runStart));
}

void AppendXmlAttributeText(std::string& out, std::string_view utf8) {
    for (const char c : utf8) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            case '\t': out.append("&#9;"); break;
            case '\n': out.append("&#10;"); break;
            case '\r': out.append("&#13;"); break;
            default:
                // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would hold as
                // negative numbers and so drop.
                if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
                break;
        }
    }
}

}  // namespace exporter
