#pragma once

#include <string>
#include <string_view>
#include <vector>

// The documents the tests expect, written out the way the writer must produce them, "\r\n"
// included. Tests compare against these byte for byte.
namespace testsupport {

inline constexpr std::string_view kKmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
    "<Document>\r\n";
inline constexpr std::string_view kKmlFooter = "</Document>\r\n</kml>";

// "<name>NAME</name>\r\n", NAME as given (already escaped).
[[nodiscard]] std::string KmlName(std::string_view name);
// One point placemark; inner holds what comes between <Placemark> and <Point> (a name,
// ExtendedData).
[[nodiscard]] std::string KmlPlacemark(std::string_view coordinates, std::string_view inner = {});
// Header, the placemarks as given, footer.
[[nodiscard]] std::string KmlDocumentAround(std::string_view placemarks);
[[nodiscard]] std::string KmlDocument(const std::vector<std::string>& placemarks);

// Whether part occurs in text.
[[nodiscard]] bool Contains(std::string_view text, std::string_view part);

// How many times what occurs in text, without overlaps.
[[nodiscard]] int CountOf(std::string_view text, std::string_view what);

}  // namespace testsupport
