#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "layers/shapefile_source.h"
#include "layers/types.h"

namespace exporter {

// The .prj beside a shapefile (".prj", else ".PRJ"), without a byte-order mark; none when
// neither is a readable file.
[[nodiscard]] std::optional<std::string> ReadPrjFor(std::string_view shapePath);
// The .prj of a shapefile's source, wherever its files are; none when it has none to read.
[[nodiscard]] std::optional<std::string> ReadPrj(const CShapefileSource& source);

// The name of the coordinate reference system a .prj's WKT (ESRI or OGC) defines, as PROJ
// names it (ESRI names of registered systems come out as the registry's names); none when
// PROJ cannot read it or its module cannot be loaded.
[[nodiscard]] std::optional<std::string> CrsNameOf(std::string_view wkt);

// Whether a .prj's WKT defines longitude/latitude (a geographic system) rather than a
// projection; none when PROJ cannot read it or its module cannot be loaded.
[[nodiscard]] std::optional<bool> IsGeographicCrs(std::string_view wkt);

// PROJ is called in a module loaded the first time it is needed (proj_module.h). Why it cannot
// be called, naming the module and the loader's reason, when that module cannot be loaded;
// none when it can.
[[nodiscard]] std::optional<std::string> WhyProjCannotBeLoaded();

// Turns positions from one coordinate reference system into WGS84 longitude/latitude through
// PROJ. Owns its PROJ context and objects, which are not shared with other threads.
class CReprojector final {
    struct Handles;

public:
    // Made by Create; Handles is private, so only Create can call it.
    CReprojector(std::unique_ptr<Handles> handles, std::string sourceName);
    ~CReprojector();
    CReprojector(const CReprojector&) = delete;
    CReprojector& operator=(const CReprojector&) = delete;

    // From the WKT of a .prj. None, with the reason in plain words, when PROJ cannot read the
    // definition or finds no way to WGS84, or when its module cannot be loaded.
    [[nodiscard]] static std::unique_ptr<CReprojector> Create(std::string_view wkt,
                                                              std::string& reason);

    [[nodiscard]] const std::string& GetSourceName() const { return m_sourceName; }

    // x, y in the source system to longitude, latitude. False (point untouched) when the
    // position is outside what the transformation can handle.
    [[nodiscard]] bool Transform(Point& point) const;

    // count positions in place, x and y each stride bytes apart, in one array transform.
    // False when any of them is outside what the transformation can handle; the positions
    // are then in an unspecified state.
    [[nodiscard]] bool TransformArray(double* x, double* y, std::size_t stride,
                                      std::size_t count) const;

private:
    std::unique_ptr<Handles> m_handles;
    std::string m_sourceName;
};

}  // namespace exporter
