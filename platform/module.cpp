#include "platform/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace platform {

namespace {

std::string& ChosenFolder() {
    static std::string folder;
    return folder;
}

// dlerror's words without the path it starts with when the file is the one named already.
std::string DlError(const std::string& path) {
    const char* error = ::dlerror();
    std::string text = error != nullptr ? error : "unknown error";
    const std::string prefix = path + ": ";
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return text;
}

// Whether path lies inside folder; both absolute, without links or dot segments.
bool IsInside(std::string_view path, std::string_view folder) {
    if (folder.empty() || !path.starts_with(folder)) return false;
    return path.size() > folder.size() && (folder.back() == '/' || path[folder.size()] == '/');
}

}  // namespace

CModule::CModule(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}

CModule::~CModule() { ::dlclose(m_handle); }

void* CModule::Symbol(const char* name, std::string& reason) const {
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (address == nullptr) reason = "cannot load '" + m_path + "': " + DlError(m_path);
    return address;
}

std::unique_ptr<CModule> LoadModule(std::string_view fileName, std::string& reason) {
    const std::string folder = ModuleFolder();
    if (folder.empty()) {
        reason = "cannot load " + std::string(fileName) +
                 ": the program cannot tell where it is installed (/proc/self/exe cannot be read)";
        return nullptr;
    }
    const std::string path = folder + "/" + std::string(fileName);
    // RTLD_LOCAL keeps the module's libraries out of the lookups of everything loaded later.
    // RTLD_NODELETE keeps it and its libraries mapped to the exit once closed: GLib registers
    // types it never unregisters, and the libraries free their caches in handlers run at exit.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        reason = "cannot load '" + path + "': " + DlError(path);
        return nullptr;
    }
    return std::make_unique<CModule>(handle, path);
}

std::string ModuleFolder() {
    if (!ChosenFolder().empty()) return ChosenFolder();
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // A program of the build tree finds the modules built with it, never installed ones.
    if (IsInside(program.native(), ZORVANE_BUILD_TREE)) return ZORVANE_BUILD_MODULE_DIR;
    return (program.parent_path() / ZORVANE_MODULES_FROM_BIN).lexically_normal().native();
}

void SetModuleFolder(std::string folder) { ChosenFolder() = std::move(folder); }

}  // namespace platform
