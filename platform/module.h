#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A shared object of the program's own, opened with dlopen; owns the handle. Opened to stay:
// dlclose leaves it mapped, so what it handed out (objects, their libraries' global state)
// outlives the handle until the process exits.
class CModule final {
public:
    // Made by LoadModule.
    CModule(void* handle, std::string path);
    ~CModule();
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    [[nodiscard]] const std::string& GetPath() const { return m_path; }

    // The address of a symbol the module exports; nullptr, with dlerror's reason in plain
    // words, when it exports none of that name.
    [[nodiscard]] void* Symbol(const char* name, std::string& reason) const;

private:
    void* m_handle;
    std::string m_path;
};

// Opens fileName ("zorvane_proj.so") from the program's module folder, resolving all of its
// symbols now so that a missing library shows here rather than in the middle of a run. None,
// with the reason naming the file and dlerror's words, when it cannot.
[[nodiscard]] std::unique_ptr<CModule> LoadModule(std::string_view fileName, std::string& reason);

// A module loaded for its table of calls, or why it could not be.
template <typename Calls>
struct LoadedModule {
    std::unique_ptr<CModule> module;
    const Calls* calls = nullptr;
    std::string failure;
};

// Opens fileName with LoadModule and takes its table of calls from its entry point, a function
// without arguments returning it. A table of another interface version than the one given
// (Calls::interfaceVersion) is refused: the module was built with another version of the
// program.
template <typename Calls>
[[nodiscard]] LoadedModule<Calls> LoadModuleCalls(std::string_view fileName, const char* entryName,
                                                  decltype(Calls::interfaceVersion) version) {
    LoadedModule<Calls> loaded;
    loaded.module = LoadModule(fileName, loaded.failure);
    if (!loaded.module) return loaded;
    using Entry = const Calls* (*)();
    const auto entry = reinterpret_cast<Entry>(loaded.module->Symbol(entryName, loaded.failure));
    if (entry == nullptr) return loaded;
    const Calls* calls = entry();
    if (calls == nullptr || calls->interfaceVersion != version) {
        loaded.failure = "cannot load '" + loaded.module->GetPath() +
                         "': it was built with another version of the program";
        return loaded;
    }
    loaded.calls = calls;
    return loaded;
}

// The folder LoadModule opens modules from: the one given to SetModuleFolder; else, for a
// program run from the build tree it was built in, the tree's module folder; else the
// installed one, found from the running executable by the relative path from the installed
// programs' folder to it.
[[nodiscard]] std::string ModuleFolder();

// Points LoadModule at another folder; empty restores the default. For tests that see what a
// run does without its modules (an empty folder); not thread-safe against a load under way.
void SetModuleFolder(std::string folder);

}  // namespace platform
