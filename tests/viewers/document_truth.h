#pragma once

#include <string>
#include <vector>

namespace viewers {

// What a document states about one placemark, with its style resolved the way the format
// defines it (a styleUrl into the same document or into another document of the archive).
struct StatedPlacemark {
    std::string name;
    std::string kind;        // point, polygon, line or none, as in ShownPlacemark
    std::string colour;      // rrggbbaa of the style that draws its kind; empty without one
    bool described = false;  // a non-empty description
    std::string begin;       // the TimeStamp's when or the TimeSpan's begin
};

// Every placemark of a .kml, or of every document a .kmz links from its doc.kml, in order.
struct DocumentTruth {
    std::vector<StatedPlacemark> placemarks;
    std::vector<std::string> problems;  // what could not be read or resolved
};

[[nodiscard]] DocumentTruth ReadDocumentTruth(const std::string& path);

}  // namespace viewers
