#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace viewers {

// The viewers a converted document is opened in: two web maps in headless Chromium, and GDAL's
// LIBKML driver, through which QGIS and other desktop GIS read KML.
enum class Viewer { OpenLayers, Cesium, Gdal };

[[nodiscard]] std::string_view ViewerName(Viewer viewer);
// OpenLayers reads no TimeStamp or TimeSpan at all, so time is not asked of it.
[[nodiscard]] bool ReadsTime(Viewer viewer);

// How a point is drawn: with no image (a plain marker), an image the document names, or the
// viewer's own default icon, a yellow pushpin in the web viewers, which a colour only tints.
enum class PointIcon { None, Own, Default };

// What a viewer drew for one placemark, read from its resolved style objects.
struct ShownPlacemark {
    std::string name;
    std::string kind;    // point, polygon, line, other or none
    bool shown = false;  // drawn (an icon that failed to load draws nothing)
    PointIcon icon = PointIcon::None;
    std::string colour;  // rrggbbaa: the icon's tint, a polygon's fill, a line's colour
    bool described = false;
    std::string begin;  // the start of its time, as the viewer gives it
};

struct ViewerView {
    bool ok = false;
    std::string error;
    std::vector<ShownPlacemark> placemarks;
    std::vector<std::string> notes;  // requests refused or not found, page errors, warnings
};

// Why the viewer cannot run on this machine, or empty when it can.
[[nodiscard]] std::string MissingFor(Viewer viewer);

// Opens the document at path in the viewer, giving up after timeoutSeconds.
[[nodiscard]] ViewerView OpenInViewer(Viewer viewer, const std::string& path, int timeoutSeconds);

}  // namespace viewers
