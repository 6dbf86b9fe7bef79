#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/plan/style_plan.h"

namespace exporter {

// Side of the built-in icons, in pixels.
inline constexpr int kIconSize = 32;

// The built-in icon as PNG bytes: white with a dark outline, so that a style's colour tints it.
// None for a shape the program does not draw, or when drawing fails (or its module is missing).
[[nodiscard]] std::optional<std::string> DrawIcon(IconShape shape);

// "circle.png": the file name of a built-in icon.
[[nodiscard]] std::string IconFileName(IconShape shape);

struct LegendImage {
    std::string png;
    int width = 0;
    int height = 0;
};

// The legend of a plan as a PNG: the title, then a swatch and the label of every class. Text
// goes through Pango, so labels in any script find a font that has them.
[[nodiscard]] std::optional<LegendImage> DrawLegend(const StylePlan& plan);

// The images are drawn by a module loaded the first time one is asked for (images_module.h).
// Why none can be drawn, naming the module and the loader's reason, when it cannot be loaded;
// none when it can.
[[nodiscard]] std::optional<std::string> WhyImagesCannotBeDrawn();

}  // namespace exporter
