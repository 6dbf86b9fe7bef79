#include "export/package/images_module.h"
#include "export/source/proj_module.h"

// Both modules as a build of another version of the program would leave them: the entry
// points the engine looks for, with another interface number and none of the calls.
namespace {

constexpr exporter::ProjModule kStaleProj{exporter::kProjInterface + 1, nullptr, nullptr, nullptr};
constexpr exporter::ImagesModule kStaleImages{exporter::kImagesInterface + 1, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) const exporter::ProjModule*
zorvane_proj_module() {
    return &kStaleProj;
}

extern "C" __attribute__((visibility("default"))) const exporter::ImagesModule*
zorvane_images_module() {
    return &kStaleImages;
}
