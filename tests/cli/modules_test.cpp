#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/module.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/files.h"
#include "tests/support/kml_validator.h"
#include "tests/support/prj_texts.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_reader.h"

namespace {

using testsupport::CliResult;
using testsupport::Contains;
using testsupport::ReadFile;
using testsupport::TempDir;

// zorvane-convert copied out of the build tree into bin/ of a folder laid out as installed,
// its modules in the folder the installed program looks in (none when withModules is false),
// beside points in UTM zone 52N with a field to colour by.
class InstalledCopy : public ::testing::Test {
protected:
    void Install(bool withModules) {
        const std::filesystem::path bin = std::filesystem::path(m_dir.File("usr")) / "bin";
        std::filesystem::create_directories(bin);
        m_program = (bin / "zorvane-convert").native();
        std::filesystem::copy_file(ZORVANE_CONVERT_PATH, m_program);
        m_modules = (bin / ZORVANE_MODULES_FROM_BIN).lexically_normal().native();
        std::filesystem::create_directories(m_modules);
        for (const char* module : {"zorvane_proj.so", "zorvane_images.so"}) {
            if (!withModules) break;
            std::filesystem::copy_file(platform::ModuleFolder() + "/" + module,
                                       m_modules + "/" + module);
        }
        m_shp = m_dir.File("in.shp");
        testsupport::WritePoints(m_shp, {{500000, 3890000}, {501000, 3891000}, {502000, 3890500}});
        testsupport::WriteTable(m_dir.File("in.dbf"), {{"KIND"}}, {{"a"}, {"b"}, {"a"}}, "UTF-8");
        testsupport::WriteFile(m_dir.File("in.prj"), testsupport::kUtm52NorthPrj);
    }

    // The copy run with these arguments through the shell: its code and standard error.
    CliResult Run(const std::vector<std::string>& args) const {
        std::string command = "'" + m_program + "'";
        for (const std::string& arg : args) command += " '" + arg + "'";
        command += " 2> '" + m_dir.File("err.txt") + "'";
        const int status = std::system(command.c_str());
        CliResult result;
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = ReadFile(m_dir.File("err.txt"));
        return result;
    }

    TempDir m_dir;
    std::string m_program;
    std::string m_modules;
    std::string m_shp;
};

// Outside the build tree the program finds its modules from its own folder, and a run that
// reprojects and draws writes the same bytes as the build tree's.
TEST_F(InstalledCopy, FindsItsModulesFromItsOwnFolder) {
    Install(true);
    const std::vector<std::string> options = {"-q", "--to-wgs84", "--color-by", "KIND", m_shp};
    std::vector<std::string> args = options;
    args.push_back(m_dir.File("copy.kmz"));
    const CliResult copy = Run(args);
    ASSERT_EQ(copy.code, 0) << copy.err;
    args.back() = m_dir.File("built.kmz");
    const CliResult built = testsupport::Convert(args);
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(ReadFile(m_dir.File("copy.kmz")), ReadFile(m_dir.File("built.kmz")));
    const auto entries = testsupport::ReadZip(m_dir.File("copy.kmz")).ByName();
    EXPECT_TRUE(entries.contains("files/legend.png"));
    EXPECT_TRUE(Contains(entries.at("doc.kml"), "<coordinates>129.000000,35.1"));
}

// Without its modules the program still starts and converts; a run that must reproject fails
// naming the missing module and writes nothing, one that draws converts without the images
// and says why, one whose positions look projected says why the .prj could not be read.
TEST_F(InstalledCopy, WithoutItsModulesOnlyWhatNeedsThemIsMissing) {
    Install(false);
    const std::string missing = ": cannot open shared object file: No such file or directory";
    CliResult r = Run({"--to-wgs84", m_shp, m_dir.File("a.kml")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "zorvane-convert: cannot reproject '" + m_shp + "' to WGS84: cannot load '" +
                         m_modules + "/zorvane_proj.so'" + missing + "\n");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("a.kml")));

    r = Run({"--color-by", "KIND", m_shp, m_dir.File("b.kmz")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "warning: images not drawn: cannot load '" + m_modules +
                                    "/zorvane_images.so'" + missing + "\n"))
        << r.err;
    const auto entries = testsupport::ReadZip(m_dir.File("b.kmz")).ByName();
    for (const auto& [name, content] : entries) EXPECT_FALSE(name.ends_with(".png")) << name;
    EXPECT_FALSE(Contains(entries.at("doc.kml"), "<ScreenOverlay>"));
    EXPECT_TRUE(Contains(r.err,
                         "the .prj beside the shapefile cannot be read without PROJ "
                         "(cannot load '" +
                             m_modules + "/zorvane_proj.so'" + missing + ")"))
        << r.err;

    r = Run({"-q", m_shp, m_dir.File("c.kml")});
    EXPECT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(m_dir.File("c.kml"));
    EXPECT_EQ(testsupport::CountOf(ReadFile(m_dir.File("c.kml")), "<Placemark>"), 3);
}

// The dynamic loader's account of the libraries a run of the build tree's program loads
// (LD_DEBUG=files): a run loads PROJ only when it must read a .prj's system, and cairo only
// when it draws an image.
TEST(ModulesLoaded, OnlyByTheRunsThatNeedThem) {
    const TempDir dir;
    const std::string shp = dir.File("in.shp");
    testsupport::WritePoints(shp, {{126.97, 37.56}, {129.07, 35.17}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"KIND"}}, {{"a"}, {"b"}}, "UTF-8");
    // A .prj of longitude/latitude: read by every run, asked of PROJ only by those below.
    testsupport::WriteFile(dir.File("in.prj"), testsupport::kWgs84Prj);
    struct Case {
        std::vector<std::string> options;
        std::string output;
        bool proj;
        bool images;
    };
    const std::vector<Case> cases = {
        {{"--label", "KIND"}, "a.kml", false, false},
        {{"--label", "KIND"}, "a.kmz", false, false},
        {{"--to-wgs84"}, "a.kml", true, false},
        {{"--regionate"}, "b.kmz", true, false},
        {{"--icon", "circle"}, "c.kml", false, true},
        {{"--color-by", "KIND", "--to-wgs84"}, "d.kmz", true, true},
    };
    for (const Case& c : cases) {
        std::string command = "LD_DEBUG=files '" + std::string(ZORVANE_CONVERT_PATH) + "' -q";
        for (const std::string& option : c.options) command += " '" + option + "'";
        SCOPED_TRACE(command);
        command += " '" + shp + "' '" + dir.File(c.output) + "' 2> '" + dir.File("err.txt") + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.File("err.txt"));
        const std::string loaded = ReadFile(dir.File("err.txt"));
        EXPECT_EQ(Contains(loaded, "file=" + platform::ModuleFolder() + "/zorvane_proj.so"),
                  c.proj);
        EXPECT_EQ(Contains(loaded, "file=libproj.so"), c.proj);
        EXPECT_EQ(Contains(loaded, "file=" + platform::ModuleFolder() + "/zorvane_images.so"),
                  c.images);
        EXPECT_EQ(Contains(loaded, "file=libcairo.so"), c.images);
        EXPECT_EQ(Contains(loaded, "file=libpango-1.0.so"), c.images);
    }
}

}  // namespace
