#include "platform/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

using testsupport::TempDir;

// The folder a test pointed the loader at, given back when the test ends.
class ModuleFolderTest : public ::testing::Test {
protected:
    ~ModuleFolderTest() override { platform::SetModuleFolder({}); }
};

// A program of the build tree loads the modules built with it, and finds their entry points.
TEST_F(ModuleFolderTest, BuildTreeProgramLoadsItsModulesAndTheirEntries) {
    for (const std::string name : {"zorvane_proj", "zorvane_images"}) {
        SCOPED_TRACE(name);
        std::string reason;
        const auto module = platform::LoadModule(name + ".so", reason);
        ASSERT_NE(module, nullptr) << reason;
        EXPECT_EQ(module->GetPath(), platform::ModuleFolder() + "/" + name + ".so");
        EXPECT_NE(module->Symbol((name + "_module").c_str(), reason), nullptr) << reason;
        EXPECT_EQ(module->Symbol("zorvane_no_such_entry", reason), nullptr);
        EXPECT_EQ(reason, "cannot load '" + module->GetPath() +
                              "': undefined symbol: zorvane_no_such_entry");
    }
}

// What cannot be loaded is named with the loader's reason, and nothing crashes.
TEST_F(ModuleFolderTest, ModuleThatCannotBeLoadedIsNamedWithTheReason) {
    const TempDir dir;
    platform::SetModuleFolder(dir.Path());
    EXPECT_EQ(platform::ModuleFolder(), dir.Path());
    testsupport::WriteFile(dir.File("text.so"),
                           "not a shared object, but long enough to be read "
                           "as one: the loader reads its header first");
    testsupport::WriteFile(dir.File("empty.so"), "");
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"missing.so", "cannot open shared object file: No such file or directory"},
        {"text.so", "invalid ELF header"},
        {"empty.so", "file too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string reason;
        EXPECT_EQ(platform::LoadModule(c.file, reason), nullptr);
        EXPECT_EQ(reason, "cannot load '" + dir.File(c.file) + "': " + c.reason);
    }
}

}  // namespace
