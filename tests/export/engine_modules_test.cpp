#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "export/package/images.h"
#include "export/source/reprojector.h"
#include "platform/module.h"
#include "tests/support/prj_texts.h"

namespace {

// The engine loads each module once per process, so each case runs in a process of its own
// (the death-test child, run afresh), which reports through its exit code and stderr.
class EngineModules : public ::testing::Test {
protected:
    EngineModules() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// What the engine says when its modules are missing or of another build: the reprojector is
// not made and no image drawn, nothing of a stale module is called, and the reasons name the
// file.
void ReportModulesIn(const std::string& folder, const std::string& expected) {
    platform::SetModuleFolder(folder);
    std::string reason;
    const bool made =
        exporter::CReprojector::Create(testsupport::kUtm52NorthPrj, reason) != nullptr;
    const std::string text =
        reason + "\n" + exporter::WhyProjCannotBeLoaded().value_or("(loaded)") + "\n" +
        exporter::WhyImagesCannotBeDrawn().value_or("(loaded)") + "\n" +
        (exporter::DrawIcon(exporter::IconShape::Circle) ? "drawn" : "not drawn") + "\n" +
        (exporter::CrsNameOf(testsupport::kUtm52NorthPrj) ? "named" : "not named") + "\n";
    std::fputs(text.c_str(), stderr);
    std::exit(!made && text == expected ? 0 : 1);
}

TEST_F(EngineModules, OfAnotherBuildAreRefusedByName) {
    const std::string proj = std::string(ZORVANE_STALE_MODULES) + "/zorvane_proj.so";
    const std::string images = std::string(ZORVANE_STALE_MODULES) + "/zorvane_images.so";
    const std::string stale = "': it was built with another version of the program";
    const std::string why = "cannot load '" + proj + stale;
    EXPECT_EXIT(
        ReportModulesIn(ZORVANE_STALE_MODULES, why + "\n" + why + "\ncannot load '" + images +
                                                   stale + "\nnot drawn\nnot named\n"),
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineModules, MissingAreNamedWithTheLoadersReason) {
    const std::string folder = std::string(ZORVANE_STALE_MODULES) + "/none";
    const std::string missing = "': cannot open shared object file: No such file or directory";
    const std::string why = "cannot load '" + folder + "/zorvane_proj.so" + missing;
    EXPECT_EXIT(
        ReportModulesIn(folder, why + "\n" + why + "\ncannot load '" + folder +
                                    "/zorvane_images.so" + missing + "\nnot drawn\nnot named\n"),
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
