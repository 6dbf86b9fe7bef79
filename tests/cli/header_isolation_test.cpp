// shapelib's header stays inside layers/: the headers the front ends and the export include
// must not bring it along, nor libzip's, which layers/ reads archives with. This file includes
// them all and fails to compile if one does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/manual.h"
#include "cli/options.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "cli/run.h"
#include "export/export_run.h"
#include "export/geometry/inside_points.h"
#include "export/geometry/record_geometry.h"
#include "export/geometry/simplify.h"
#include "export/kept_layers.h"
#include "export/kml/balloon_writer.h"
#include "export/kml/geometry_markup.h"
#include "export/kml/kml_text.h"
#include "export/kml/kml_time.h"
#include "export/kml/kml_writer.h"
#include "export/kml/level_versions.h"
#include "export/kml/placemark_writer.h"
#include "export/kml/plain_document.h"
#include "export/kml/regionated_document.h"
#include "export/kml/split_document.h"
#include "export/kml/style_markup.h"
#include "export/kml/tile_markup.h"
#include "export/layer_preparation.h"
#include "export/option_checks.h"
#include "export/package/files_beside.h"
#include "export/package/images.h"
#include "export/package/images_module.h"
#include "export/package/kmz_archive.h"
#include "export/package/output_parts.h"
#include "export/plan/color_palettes.h"
#include "export/plan/folders.h"
#include "export/plan/level_tiles.h"
#include "export/plan/regionator.h"
#include "export/plan/row_index.h"
#include "export/plan/sort_on_cores.h"
#include "export/plan/style_plan.h"
#include "export/plan/viewer_profiles.h"
#include "export/run_request.h"
#include "export/run_warnings.h"
#include "export/source/attribute_values.h"
#include "export/source/code_page_choice.h"
#include "export/source/input_files.h"
#include "export/source/input_positions.h"
#include "export/source/layer_fields.h"
#include "export/source/number_fields.h"
#include "export/source/proj_module.h"
#include "export/source/reading_warnings.h"
#include "export/source/reprojector.h"
#include "export/source/table_fields.h"
#include "layers/dbf_table_layer.h"
#include "layers/geometry_util.h"
#include "layers/input_layers.h"
#include "layers/inside_point.h"
#include "layers/shape_feature.h"
#include "layers/shape_file_layer.h"
#include "layers/shapefile_source.h"
#include "layers/zip_archive.h"

#if defined(SHPT_POINT) || defined(SHAPEFILE_H_INCLUDED)
#error "<shapefil.h> is reachable from a header outside layers/*.cpp"
#endif
#if defined(_HAD_ZIP_H)
#error "<zip.h> is reachable from a header of layers/"
#endif
// Only the modules the engine loads when a run needs them call PROJ, cairo and Pango.
#if defined(PROJ_H) || defined(CAIRO_H) || defined(__PANGO_H__)
#error "<proj.h>, <cairo.h> or <pango.h> is reachable from a header of export/"
#endif

namespace {

// The phases of a run share their words through export/run_request.h, at the bottom of
// export/; only the run itself, which orders the phases, includes its own header. A phase that
// included it would sit above the run it serves.
TEST(HeaderIsolation, OnlyTheRunIncludesItsHeader) {
    const std::filesystem::path root = std::filesystem::path(ZORVANE_SOURCE_DIR) / "export";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        ++files;
        if (entry.path() == root / "export_run.cpp") continue;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(text.find("#include \"export/export_run.h\""), std::string::npos)
            << entry.path().lexically_relative(root).string();
    }
    EXPECT_GT(files, 10);
}

}  // namespace
