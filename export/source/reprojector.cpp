/*
 * Reads a shapefile's .prj and passes its WKT to the PROJ module, so the engine itself makes no
 * PROJ call. The free functions and CReprojector::Create go through Proj(), which loads the module
 * once. If that failed, they return none or null, and the loader's reason is available to the
 * caller. A CReprojector then forwards positions to the transformation the module made for it.
 */
#include "export/source/reprojector.h"

#include <utility>

#include "export/source/proj_module.h"
#include "platform/code_page.h"
#include "platform/module.h"

namespace exporter {

namespace {

// A .prj holds one WKT definition, a few kilobytes at most.
constexpr std::size_t kMaxPrjBytes = 1 << 20;

using LoadedProj = platform::LoadedModule<ProjModule>;

// Loaded the first time any thread asks, and kept for the life of the process.
const LoadedProj& Proj() {
    // Initialising a local static is thread-safe and happens once, so a failed load is remembered
    // too and not tried again.
    static const LoadedProj loaded =
        platform::LoadModuleCalls<ProjModule>(kProjModuleFile, kProjModuleEntry, kProjInterface);
    return loaded;
}

}  // namespace

// What the module made.
struct CReprojector::Handles {
    // The object's code, its destructor included, lies in the module, which must stay loaded while
    // one exists.
    std::unique_ptr<IWgs84Transformation> transformation;
};

std::optional<std::string> ReadPrjFor(std::string_view shapePath) {
    return ReadPrj(*CShapefileSource::Beside(std::string(shapePath)));
}

// The mark's length is the difference in size: if 403 bytes come back as 400, the first 3 are
// erased.
std::optional<std::string> ReadPrj(const CShapefileSource& source) {
    std::optional<std::string> wkt = source.ReadSmall(ShapefilePart::Prj, kMaxPrjBytes);
    // PROJ takes a byte-order mark for part of the first keyword.
    if (wkt) wkt->erase(0, wkt->size() - platform::WithoutByteOrderMark(*wkt).size());
    return wkt;
}

std::optional<bool> IsGeographicCrs(std::string_view wkt) {
    const ProjModule* proj = Proj().calls;
    if (proj == nullptr) return std::nullopt;
    return proj->isGeographicCrs(wkt);
}

std::optional<std::string> CrsNameOf(std::string_view wkt) {
    const ProjModule* proj = Proj().calls;
    if (proj == nullptr) return std::nullopt;
    return proj->crsNameOf(wkt);
}

// Asking this loads the module if nothing has needed it yet.
std::optional<std::string> WhyProjCannotBeLoaded() {
    const LoadedProj& loaded = Proj();
    if (loaded.calls != nullptr) return std::nullopt;
    return loaded.failure;
}

CReprojector::CReprojector(std::unique_ptr<Handles> handles, std::string sourceName)
    : m_handles(std::move(handles)), m_sourceName(std::move(sourceName)) {}

// Defined here because deleting Handles needs its full definition, which the header lacks.
CReprojector::~CReprojector() = default;

std::unique_ptr<CReprojector> CReprojector::Create(std::string_view wkt, std::string& reason) {
    const LoadedProj& loaded = Proj();
    if (loaded.calls == nullptr) {
        reason = loaded.failure;
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    std::string sourceName;
    handles->transformation = loaded.calls->createTransformation(wkt, sourceName, reason);
    // The module has already filled reason. Stopping here means a CReprojector from Create has a
    // transformation, so the forwarding calls below need no null check.
    if (!handles->transformation) return nullptr;
    return std::make_unique<CReprojector>(std::move(handles), std::move(sourceName));
}

bool CReprojector::Transform(Point& point) const {
    return m_handles->transformation->Transform(point);
}

bool CReprojector::TransformArray(double* x, double* y, std::size_t stride,
                                  std::size_t count) const {
    return m_handles->transformation->TransformArray(x, y, stride, count);
}

}  // namespace exporter
