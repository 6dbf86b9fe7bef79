/*
 * Does the PROJ work behind the function pointers in kModule, which the exported entry point hands
 * out. Each of those calls makes a context of its own and parses the WKT through ReadCrs. The two
 * queries free everything on return, while CreateTransformation moves its context and finished
 * operation into a CProjTransformation that outlives the call. PROJ objects must be freed before
 * the context they were made in, so contexts are declared first throughout.
 */
#include "export/source/proj_module.h"

#include <cctype>
#include <cmath>
#include <utility>

#include <proj.h>

#include "platform/free_with.h"

namespace exporter {

namespace {

using ContextPtr = std::unique_ptr<PJ_CONTEXT, platform::FreeWith<proj_context_destroy>>;
using PjPtr = std::unique_ptr<PJ, platform::FreeWith<proj_destroy>>;

// A context that keeps PROJ's diagnostics to itself: the library prints nothing.
ContextPtr QuietContext() {
    ContextPtr context(proj_context_create());
    // PROJ takes a null context for its shared default one, so without this check a failed
    // creation would change the logging of that one. Callers test for null themselves.
    if (context) proj_log_level(context.get(), PJ_LOG_NONE);
    return context;
}

// The definition as a CRS; reason says why not when it is none.
PjPtr ReadCrs(PJ_CONTEXT* context, std::string_view wkt, std::string& reason) {
    // PROJ wants a null-terminated string, which a string_view does not promise, and the copy can
    // be trimmed.
    std::string text(wkt);
    // Some writers end the file with a line break or pad it with blanks.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.empty()) {
        reason = "the .prj is empty";
        return nullptr;
    }
    PROJ_STRING_LIST warnings = nullptr;
    PROJ_STRING_LIST errors = nullptr;
    const char* const options[] = {"STRICT=NO", nullptr};
    PjPtr crs(proj_create_from_wkt(context, text.c_str(), options, &warnings, &errors));
    if (!crs) {
        reason = "PROJ cannot read the .prj";
        // The message belongs to the errors list, so it is copied into reason before the list is
        // destroyed below.
        if (errors != nullptr && errors[0] != nullptr) reason += std::string(": ") + errors[0];
    } else if (!proj_is_crs(crs.get())) {
        reason = "the .prj does not define a coordinate reference system";
        // WKT can also define things such as a datum or an ellipsoid. Those parse well but are
        // dropped here, so a non-null result is a CRS.
        crs.reset();
    }
    proj_string_list_destroy(warnings);
    proj_string_list_destroy(errors);
    return crs;
}

// The operation is declared last so it goes before the context it was made in.
class CProjTransformation final : public IWgs84Transformation {
public:
    CProjTransformation(ContextPtr context, PjPtr operation)
        : m_context(std::move(context)), m_operation(std::move(operation)) {}

    bool Transform(Point& point) const override;
    bool TransformArray(double* x, double* y, std::size_t stride, std::size_t count) const override;

private:
    ContextPtr m_context;
    PjPtr m_operation;
};

// None means the definition could not be judged, which callers must keep apart from false, the
// answer for a projected system.
std::optional<bool> IsGeographicCrs(std::string_view wkt) {
    const ContextPtr context = QuietContext();
    if (!context) return std::nullopt;
    std::string reason;
    PjPtr crs = ReadCrs(context.get(), wkt, reason);
    if (!crs) return std::nullopt;
    // A bound or compound system takes its positions from the system it wraps.
    if (proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) {
        // The wrapped system is fetched while the wrapper still exists; reset frees the wrapper
        // only afterwards.
        crs.reset(proj_get_source_crs(context.get(), crs.get()));
    } else if (proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS) {
        // Part 0 of a compound system is the horizontal one. For WGS 84 with a height system it is
        // WGS 84, so the answer is true.
        crs.reset(proj_crs_get_sub_crs(context.get(), crs.get(), 0));
    }
    if (!crs) return std::nullopt;
    const PJ_TYPE type = proj_get_type(crs.get());
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS ||
           type == PJ_TYPE_GEOGRAPHIC_CRS;
}

std::optional<std::string> CrsNameOf(std::string_view wkt) {
    const ContextPtr context = QuietContext();
    if (!context) return std::nullopt;
    std::string reason;
    const PjPtr crs = ReadCrs(context.get(), wkt, reason);
    if (!crs) return std::nullopt;
    const char* name = proj_get_name(crs.get());
    if (name == nullptr || *name == '\0') return std::nullopt;
    // The name is owned by crs, so it is copied before crs is freed on return.
    return std::string(name);
}

// Writes reason on failure and sourceName only on success. Source, target and the first operation
// serve to build the normalized one and are freed on return.
std::unique_ptr<IWgs84Transformation> CreateTransformation(std::string_view wkt,
                                                           std::string& sourceName,
                                                           std::string& reason) {
    ContextPtr context = QuietContext();
    if (!context) {
        reason = "PROJ could not start";
        return nullptr;
    }
    const PjPtr source = ReadCrs(context.get(), wkt, reason);
    if (!source) return nullptr;
    // This definition comes from PROJ's database and puts latitude first, so the reordering below
    // must stay for callers to get longitude in x.
    const PjPtr target(proj_create(context.get(), "EPSG:4326"));
    if (!target) {
        reason = "PROJ has no definition of WGS84 (is its database, proj-data, installed?)";
        return nullptr;
    }
    const PjPtr operation(proj_create_crs_to_crs_from_pj(context.get(), source.get(), target.get(),
                                                         nullptr, nullptr));
    if (!operation) {
        reason = "PROJ finds no transformation from the .prj's system to WGS84";
        return nullptr;
    }
    // Longitude first, whatever axis order either system declares.
    PjPtr normalized(proj_normalize_for_visualization(context.get(), operation.get()));
    if (!normalized) {
        reason = "PROJ cannot order the axes as longitude, latitude";
        return nullptr;
    }
    const char* name = proj_get_name(source.get());
    // Assigning a null pointer to a string is undefined, so a missing name becomes an empty one.
    sourceName = name != nullptr ? name : "";
    // Moving the pointers leaves the context at its address, so the operation still refers to a
    // live one.
    return std::make_unique<CProjTransformation>(std::move(context), std::move(normalized));
}

// PROJ reports a failed position as infinite coordinates. The point is assigned only after both
// results prove finite, which keeps it untouched on failure.
bool CProjTransformation::Transform(Point& point) const {
    const PJ_COORD result =
        proj_trans(m_operation.get(), PJ_FWD, proj_coord(point.x, point.y, 0, 0));
    const double x = result.xy.x;
    const double y = result.xy.y;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    point = {x, y};
    return true;
}

bool CProjTransformation::TransformArray(double* x, double* y, std::size_t stride,
                                         std::size_t count) const {
    if (count == 0) return true;
    // Strides are in bytes and results overwrite the input. With 16-byte points, x and y can be
    // the addresses of the first point's two members.
    const std::size_t done = proj_trans_generic(m_operation.get(), PJ_FWD, x, stride, count, y,
                                                stride, count, nullptr, 0, 0, nullptr, 0, 0);
    if (done != count) return false;
    // A full count does not prove that each position worked: failed ones are counted too and hold
    // infinities, so the results are checked as well.
    for (std::size_t i = 0; i < count; ++i) {
        // The step is taken on a char pointer because stride counts bytes: with a stride of 16,
        // position 3 starts 48 bytes in.
        const double* px =
            reinterpret_cast<const double*>(reinterpret_cast<const char*>(x) + i * stride);
        const double* py =
            reinterpret_cast<const double*>(reinterpret_cast<const char*>(y) + i * stride);
        if (!std::isfinite(*px) || !std::isfinite(*py)) return false;
    }
    return true;
}

// The values fill ProjModule's members by position, so their order must follow the struct.
constexpr ProjModule kModule{kProjInterface, CrsNameOf, IsGeographicCrs, CreateTransformation};

}  // namespace

}  // namespace exporter

// C linkage keeps the symbol's name equal to kProjModuleEntry, and default visibility lets the
// loader find it even in a build that hides symbols. The pointers in the table lead into this
// module, so they hold only while it stays loaded.
extern "C" __attribute__((visibility("default"))) const exporter::ProjModule*
zorvane_proj_module() {
    return &exporter::kModule;
}
