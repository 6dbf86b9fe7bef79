// shapelib's header stays inside layers/: the headers the front ends and the export include
// must not bring it along, nor libzip's, which layers/ reads archives with. This file includes
// them all and fails to compile if one does.
#include "cli/manual.h"
#include "cli/options.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "cli/run.h"
#include "export/code_page_choice.h"
#include "export/color_palettes.h"
#include "export/export_run.h"
#include "export/inside_points.h"
#include "export/kml_balloon.h"
#include "export/kml_geometry.h"
#include "export/kml_images.h"
#include "export/kml_styles.h"
#include "export/kml_text.h"
#include "export/kml_time.h"
#include "export/kml_writer.h"
#include "export/kmz_archive.h"
#include "export/placemark_writer.h"
#include "export/regions/input_positions.h"
#include "export/regions/regionated_document.h"
#include "export/regions/regionator.h"
#include "export/regions/tile_markup.h"
#include "export/reprojector.h"
#include "export/source/attribute_values.h"
#include "export/source/input_files.h"
#include "export/table_fields.h"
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
