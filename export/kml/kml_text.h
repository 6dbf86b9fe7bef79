#pragma once

#include <string>
#include <string_view>

namespace exporter {

// Appends "<coordinates>x,y</coordinates>" and a CR LF: fixed notation, six decimals, '.' as
// the decimal point whatever the locale, never an exponent.
void AppendCoordinatesLine(std::string& out, double x, double y);

// Appends a number in fixed notation with six decimals.
void AppendFixed6(std::string& out, double value);

// Appends a number in fixed notation with precision decimals (0 to 15), rounded as printf
// rounds, '.' as the decimal point, never an exponent.
void AppendFixed(std::string& out, double value, int precision);

// Appends UTF-8 text as XML character data: '&', '<' and '>' escaped, the C0 controls that XML
// 1.0 forbids dropped, and each line feed written as CR LF like every other line break of the
// document.
void AppendXmlText(std::string& out, std::string_view utf8);

// Appends UTF-8 text as an XML attribute value in double quotes: '&', '<', '>' and '"'
// escaped, line breaks and tabs kept as character references (a parser would turn them into
// blanks), and the C0 controls that XML 1.0 forbids dropped.
void AppendXmlAttributeText(std::string& out, std::string_view utf8);

}  // namespace exporter
