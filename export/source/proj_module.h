#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "layers/types.h"

// What the module that calls PROJ (zorvane_proj.so) offers the engine, which loads it the
// first time a run needs PROJ (reprojector.cpp): PROJ pulls in a few dozen libraries that
// would slow the start of every run, and most runs read no .prj. Module and engine are built
// together, so the types are the engine's own; kProjInterface tells a module of another build.
namespace exporter {

inline constexpr int kProjInterface = 1;
inline constexpr char kProjModuleFile[] = "zorvane_proj.so";
inline constexpr char kProjModuleEntry[] = "zorvane_proj_module";

// One transformation to WGS84 longitude/latitude; owns its PROJ context and objects, which are
// not shared with other threads.
class IWgs84Transformation {
public:
    virtual ~IWgs84Transformation() = default;
    // As CReprojector's of the same names.
    [[nodiscard]] virtual bool Transform(Point& point) const = 0;
    [[nodiscard]] virtual bool TransformArray(double* x, double* y, std::size_t stride,
                                              std::size_t count) const = 0;
};

// The module's calls, as CrsNameOf, IsGeographicCrs and CReprojector::Create (reprojector.h)
// describe them; sourceName takes the name PROJ gives the .prj's system.
struct ProjModule {
    int interfaceVersion = kProjInterface;
    std::optional<std::string> (*crsNameOf)(std::string_view wkt) = nullptr;
    std::optional<bool> (*isGeographicCrs)(std::string_view wkt) = nullptr;
    std::unique_ptr<IWgs84Transformation> (*createTransformation)(std::string_view wkt,
                                                                  std::string& sourceName,
                                                                  std::string& reason) = nullptr;
};

}  // namespace exporter

// The module's one entry point, named kProjModuleEntry.
extern "C" const exporter::ProjModule* zorvane_proj_module();
