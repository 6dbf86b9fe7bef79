#include "export/package/images.h"

#include <memory>

#include "export/package/images_module.h"
#include "platform/module.h"

namespace exporter {

namespace {

// The drawing module once loaded, or why it could not be.
struct LoadedImages {
    std::unique_ptr<platform::CModule> module;
    const ImagesModule* calls = nullptr;
    std::string failure;
};

LoadedImages LoadImages() {
    LoadedImages loaded;
    loaded.module = platform::LoadModule(kImagesModuleFile, loaded.failure);
    if (!loaded.module) return loaded;
    using Entry = const ImagesModule* (*)();
    const auto entry =
        reinterpret_cast<Entry>(loaded.module->Symbol(kImagesModuleEntry, loaded.failure));
    if (entry == nullptr) return loaded;
    const ImagesModule* calls = entry();
    if (calls == nullptr || calls->interfaceVersion != kImagesInterface) {
        loaded.failure = "cannot load '" + loaded.module->GetPath() +
                         "': it was built with another version of the program";
        return loaded;
    }
    loaded.calls = calls;
    return loaded;
}

// Loaded the first time any thread asks, and kept for the life of the process.
const LoadedImages& Images() {
    static const LoadedImages loaded = LoadImages();
    return loaded;
}

}  // namespace

std::string IconFileName(IconShape shape) {
    switch (shape) {
        case IconShape::Circle: return "circle.png";
        case IconShape::Pin: return "pin.png";
        case IconShape::Square: return "square.png";
        case IconShape::Default:
        case IconShape::Url: break;
    }
    return {};
}

std::optional<std::string> DrawIcon(IconShape shape) {
    if (IconFileName(shape).empty()) return std::nullopt;
    const ImagesModule* images = Images().calls;
    if (images == nullptr) return std::nullopt;
    return images->drawIcon(shape);
}

std::optional<LegendImage> DrawLegend(const StylePlan& plan) {
    const ImagesModule* images = Images().calls;
    if (images == nullptr) return std::nullopt;
    return images->drawLegend(plan);
}

std::optional<std::string> WhyImagesCannotBeDrawn() {
    const LoadedImages& loaded = Images();
    if (loaded.calls != nullptr) return std::nullopt;
    return loaded.failure;
}

}  // namespace exporter
