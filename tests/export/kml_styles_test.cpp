/*
 * Checks the parts that make up a styled placemark: time values, palettes, colours, balloon
 * templates and the style reference. Most tests call one function and compare its result directly.
 * The last one builds a style plan, writes two placemark heads through the converter and output
 * file, and reads the text back from disk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "export/kml/balloon_writer.h"
#include "export/kml/kml_time.h"
#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/kml/style_markup.h"
#include "export/plan/color_palettes.h"
#include "export/plan/style_plan.h"
#include "layers/attr_record.h"
#include "platform/output_file.h"
#include "platform/text_converter.h"
#include "tests/support/files.h"

namespace {

using exporter::ParseKmlTime;

// Every accepted form, and the near misses that must get no time at all.
TEST(KmlTime, ReadsDbaseDatesAndIso8601AndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::string> when;
    };
    // The precision of the input is kept: a year stays a year, and a fraction of a second is
    // passed on. What is normalised is the form: a space becomes T, missing seconds become :00,
    // and -0330 and +14 become -03:30 and +14:00. Single-digit months or offsets, hour 24 and the
    // six-digit 202401 are refused.
    const std::vector<Case> cases = {
        {"20240115", "2024-01-15"},
        {"20240229", "2024-02-29"},
        {"2024", "2024"},
        {"2024-07", "2024-07"},
        {"2024-01-15", "2024-01-15"},
        {" 2024-01-15 ", "2024-01-15"},
        {"2024-01-15T09:30", "2024-01-15T09:30:00"},
        {"2024-01-15 09:30:05", "2024-01-15T09:30:05"},
        {"2024-01-15T09:30:05.25Z", "2024-01-15T09:30:05.25Z"},
        {"2024-01-15T09:30:05+09:00", "2024-01-15T09:30:05+09:00"},
        {"2024-01-15T09:30:05-0330", "2024-01-15T09:30:05-03:30"},
        {"2024-01-15T23:59:59+14", "2024-01-15T23:59:59+14:00"},
        {"20230229", std::nullopt},  // no leap day in 2023
        {"19001301", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024-13", std::nullopt},
        {"2024-1-5", std::nullopt},
        {"2024-01-15T24:00", std::nullopt},
        {"2024-01-15T09:30:05 +09", std::nullopt},
        {"2024-01-15T09:30:05+9", std::nullopt},
        {"2024-01-15X09:30", std::nullopt},
        {"15/01/2024", std::nullopt},
        {"", std::nullopt},
        {"abcd", std::nullopt},
        {"202401", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing optionals covers both outcomes: a refused text must give no value, and an
        // accepted one must match exactly.
        EXPECT_EQ(ParseKmlTime(c.text), c.when);
    }
}

TEST(ColorPalettes, QualitativeSetsStopAtTheirSizeAndRampsRunLightToDark) {
    const exporter::Palette* set1 = exporter::FindPalette("set1");
    ASSERT_NE(set1, nullptr);
    EXPECT_EQ(set1->name, "Set1");
    // Twelve colours are asked for and nine come back, so a caller must not assume that it gets as
    // many as it requested.
    EXPECT_EQ(exporter::PaletteColors(*set1, 12).size(), 9u);
    EXPECT_EQ(exporter::PaletteColors(*set1, 2), (std::vector<std::uint32_t>{0xe41a1c, 0x377eb8}));

    const exporter::Palette* reds = exporter::FindPalette("Reds");
    ASSERT_NE(reds, nullptr);
    EXPECT_EQ(exporter::PaletteColors(*reds, 9),
              std::vector<std::uint32_t>(reds->colors.begin(), reds->colors.end()));
    // Five classes take every other colour of the nine, ends included.
    EXPECT_EQ(exporter::PaletteColors(*reds, 5),
              (std::vector<std::uint32_t>{0xfff5f0, 0xfcbba1, 0xfb6a4a, 0xcb181d, 0x67000d}));
    // More classes than stored colours fall between them.
    const auto seventeen = exporter::PaletteColors(*reds, 17);
    // Class i of 17 sits at position i * 8 / 16 in the nine stored colours. Entry 2 is thus stored
    // colour 1 and entry 16 the last, while odd entries fall halfway between two.
    ASSERT_EQ(seventeen.size(), 17u);
    EXPECT_EQ(seventeen[0], 0xfff5f0u);
    EXPECT_EQ(seventeen[2], 0xfee0d2u);
    EXPECT_EQ(seventeen[16], 0x67000du);
    EXPECT_EQ(exporter::FindPalette("Rainbow"), nullptr);
}

TEST(KmlStyles, ColoursAreWrittenAlphaBlueGreenRed) {
    // Without an opacity the colour is fully opaque. An opacity of 0.5 gives 127.5, which rounds
    // up to 128, or 80 in hexadecimal.
    EXPECT_EQ(exporter::KmlColor(0x123456), "ff563412");
    EXPECT_EQ(exporter::KmlColor(0xff0000, 0.5), "800000ff");
    EXPECT_EQ(exporter::KmlColor(0x00ff00, 0.0), "0000ff00");
}

TEST(BalloonTemplate, SplitsPlaceholdersAndRefusesOpenBraces) {
    std::string error;
    const auto balloon = exporter::SplitBalloonTemplate("<b>{NAME}</b> {{x}} {2}", error);
    ASSERT_TRUE(balloon.has_value()) << error;
    // Doubled braces stand for literal ones and join the text around them, so they start no piece
    // of their own. A number in braces is kept as the string "2".
    ASSERT_EQ(balloon->pieces.size(), 4u);
    EXPECT_EQ(balloon->pieces[0].text, "<b>");
    EXPECT_EQ(balloon->pieces[1].name, "NAME");
    EXPECT_EQ(balloon->pieces[2].text, "</b> {x} ");
    EXPECT_EQ(balloon->pieces[3].name, "2");
    EXPECT_TRUE(exporter::SplitBalloonTemplate("table", error)->table);

    for (const char* bad : {"{NAME", "NAME}", "{}", "a {b{c}"}) {
        SCOPED_TRACE(bad);
        // Cleared for each case, so that a message left by the one before cannot satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(exporter::SplitBalloonTemplate(bad, error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

// A writer of another document (a tile, say) refers to the shared styles where they live, by
// the record's class.
TEST(PlacemarkHead, RefersToTheSharedStylesOfAnotherDocument) {
    exporter::StylePlan plan;
    plan.classes = {{"a", 0xff0000, 1}, {"b", 0x00ff00, 1}};
    // Indexed by record: record 0 has class 1 and record 1 has class 0. The swapped order shows
    // that the style number follows the class and not the record.
    plan.recordClass = {1, 0};
    exporter::PlacemarkParts parts;
    // The parts hold the plan's address, so the plan has to stay alive while they are in use.
    parts.styles = &plan;
    parts.styleDocument = "../doc.kml";
    const exporter::CPlacemarkHead head(parts);

    testsupport::TempDir dir;
    platform::COutputFile file;
    ASSERT_TRUE(file.Open(dir.File("heads.txt")));
    platform::CTextConverter converter;
    ASSERT_TRUE(converter.Open("UTF-8"));
    exporter::CKmlWriter writer(file, converter);
    exporter::PlacemarkCounts counts;
    head.Write(writer, 0, nullptr, counts);
    head.Write(writer, 1, nullptr, counts);
    // The writer is flushed before the file is committed, and the text is read back after both
    // have succeeded.
    ASSERT_TRUE(writer.Flush());
    ASSERT_TRUE(file.Commit());
    // A head opens the placemark and leaves it open, so no closing tag is expected.
    EXPECT_EQ(testsupport::ReadFile(dir.File("heads.txt")),
              "<Placemark>\r\n<styleUrl>../doc.kml#s1</styleUrl>\r\n"
              "<Placemark>\r\n<styleUrl>../doc.kml#s0</styleUrl>\r\n");
}

}  // namespace
