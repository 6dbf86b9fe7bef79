#pragma once

#include <optional>
#include <string>

#include "export/package/images.h"
#include "export/plan/style_plan.h"

// What the module that draws with cairo and Pango (zorvane_images.so) offers the engine,
// which loads it the first time a run draws an image (images.cpp): those libraries pull in
// X11, fontconfig, HarfBuzz and GLib, which would slow the start of every run, and most runs
// draw nothing. Module and engine are built together, so the types are the engine's own;
// kImagesInterface tells a module of another build.
namespace exporter {

inline constexpr int kImagesInterface = 1;
inline constexpr char kImagesModuleFile[] = "zorvane_images.so";
inline constexpr char kImagesModuleEntry[] = "zorvane_images_module";

// The module's calls, as DrawIcon and DrawLegend (images.h) describe them; drawIcon is only
// asked for the shapes that have an IconFileName.
struct ImagesModule {
    int interfaceVersion = kImagesInterface;
    std::optional<std::string> (*drawIcon)(IconShape shape) = nullptr;
    std::optional<LegendImage> (*drawLegend)(const StylePlan& plan) = nullptr;
};

}  // namespace exporter

// The module's one entry point, named kImagesModuleEntry.
extern "C" const exporter::ImagesModule* zorvane_images_module();
