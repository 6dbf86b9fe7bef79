#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the fuzz targets share: a scratch folder per process and the checks every output must
// pass. A failed check aborts, which libFuzzer reports as a finding.
namespace fuzzsupport {

// A folder made once per process under TMPDIR (or /tmp) and removed at exit.
[[nodiscard]] const std::string& ScratchDir();
[[nodiscard]] std::string ScratchFile(std::string_view name);

// Writes bytes to path, replacing it; an empty view writes an empty file.
void WriteFile(const std::string& path, std::string_view bytes);
void RemoveFile(const std::string& path);
[[nodiscard]] bool FileExists(const std::string& path);
[[nodiscard]] std::string ReadFile(const std::string& path);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// True when text may stand between two tags of an XML 1.0 document: valid UTF-8, only
// characters XML allows, no '<', every '&' the start of a predefined entity, no "]]>".
[[nodiscard]] bool IsXmlCharData(std::string_view text);

// True when doc is a complete document as the export writes it: the header, placemarks made
// of the known elements properly nested, each name well-formed character data, the footer.
[[nodiscard]] bool IsCompleteKml(std::string_view doc);
// A whole document of any geometry: the header, elements that nest and close in order with
// well-formed text between them, coordinates made of numbers only, and the footer.
[[nodiscard]] bool IsWellFormedKml(std::string_view doc);

// Empty when doc is well-formed XML as expat reads it (one root, valid UTF-8, every element
// closed, CDATA sections and entities sound), else what is wrong.
[[nodiscard]] std::string XmlFault(std::string_view doc);

// Empty when the .kml document at path is well-formed and everything it refers to is there:
// each relative href (images beside it) names a file, each styleUrl a Style id in it. URLs
// (anything with "://") are the user's and not followed.
[[nodiscard]] std::string KmlFault(const std::string& path);

// Empty when the .kmz archive at path is sound: doc.kml is its first entry, every .kml entry is
// well-formed, and every relative href and styleUrl of every entry resolves to an entry of
// the archive (and a Style id in it), as a viewer opening it would look them up.
[[nodiscard]] std::string KmzFault(const std::string& path);

// Aborts with a message when ok is false.
void Require(bool ok, const char* what);

// Reads a little-endian 32-bit length from the front of data, clamped to what remains.
[[nodiscard]] std::size_t TakeLength(const std::uint8_t*& data, std::size_t& size);

}  // namespace fuzzsupport
