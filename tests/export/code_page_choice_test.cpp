#include "export/source/code_page_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layers/dbf_table_layer.h"
#include "platform/code_page.h"
#include "platform/text_converter.h"
#include "tests/support/byte_patch.h"
#include "tests/support/place_names.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/text_encoding.h"

namespace {

using testsupport::TempDir;

bool WarnsToNameTheCodePage(const exporter::CodePageChoice& choice) {
    for (const std::string& warning : choice.warnings) {
        if (warning.find("--encoding") != std::string::npos) return true;
    }
    return false;
}

// A table with no .cpg whose NAME column holds the given UTF-8 values in codePage, or the
// values' bytes as they are when codePage is null.
struct Table {
    TempDir dir;
    CDbfTableLayer layer{"map_attr", dir.File("t.dbf")};

    Table(const std::vector<std::string>& values, const char* codePage, unsigned char ldid) {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& value : values) {
            rows.push_back(
                {codePage != nullptr ? testsupport::EncodeFromUtf8(value, codePage) : value});
        }
        testsupport::WriteTable(dir.File("t.dbf"), {{"NAME", 'C', 40, 0}}, rows);
        testsupport::SetLanguageDriver(dir.File("t.dbf"), ldid);
        EXPECT_TRUE(layer.Open(nullptr, 0));
    }

    // True when every value reads back as written through the chosen code page.
    bool ReadsRight(const exporter::CodePageChoice& choice,
                    const std::vector<std::string>& values) const {
        platform::CTextConverter converter;
        if (!converter.Open(choice.codePage)) return false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const CAttrRecord* record = layer.GetTable()->Get(static_cast<int32_t>(i));
            if (record == nullptr || converter.ToUtf8(record->GetValue(0)) != values[i]) {
                return false;
            }
        }
        return true;
    }
};

// Tables without a .cpg whose language-driver byte says nothing: each reads right, or the user
// is told to name the code page. Nothing is ever read wrong in silence.
TEST(ChooseCodePage, TextWithoutANamedCodePageIsReadRightOrWarnedAbout) {
    for (const testsupport::PlaceNames& places : testsupport::PlaceNamesByCodePage()) {
        for (const int count : {3, 8, 300}) {
            for (const int ldid : {0x00, 0x57}) {
                SCOPED_TRACE(std::string(places.codePage) + " x" + std::to_string(count) +
                             " byte " + std::to_string(ldid));
                const std::vector<std::string> values = testsupport::PlaceNameColumn(places, count);
                const Table table(values, places.codePage, static_cast<unsigned char>(ldid));
                const exporter::CodePageChoice choice = exporter::ChooseCodePage("", &table.layer);
                EXPECT_TRUE(table.ReadsRight(choice, values) || WarnsToNameTheCodePage(choice))
                    << choice.codePage << " (" << choice.source << ")";
                if (choice.source.starts_with("detected")) {
                    EXPECT_EQ(choice.source, ldid == 0 ? "detected from the text"
                                                       : "detected from the text "
                                                         "(language-driver byte 0x57)");
                } else {
                    EXPECT_EQ(choice.source, "locale " + platform::LocaleCodePage());
                }
            }
        }
    }
}

// Given a column of names, scripts of their own are found without a doubt.
TEST(ChooseCodePage, ColumnsOfNonLatinNamesAreReadRightWithoutWarning) {
    for (const testsupport::PlaceNames& places : testsupport::PlaceNamesByCodePage()) {
        const std::string codePage = places.codePage;
        if (codePage == "CP1252" || codePage == "CP1250") continue;
        SCOPED_TRACE(codePage);
        const std::vector<std::string> values = testsupport::PlaceNameColumn(places, 300);
        const Table table(values, places.codePage, 0x57);
        const exporter::CodePageChoice choice = exporter::ChooseCodePage("", &table.layer);
        EXPECT_TRUE(table.ReadsRight(choice, values)) << choice.codePage;
        EXPECT_EQ(choice.warnings, std::vector<std::string>{});
    }
}

TEST(ChooseCodePage, AsciiTextIsUtf8AndBytesNoCodePageReadsFallBackToTheLocale) {
    {
        const Table table({"Springfield", "Salem", "Portland"}, nullptr, 0x00);
        const exporter::CodePageChoice choice = exporter::ChooseCodePage("", &table.layer);
        EXPECT_EQ(choice.codePage, "UTF-8");
        EXPECT_EQ(choice.source, "detected from the text");
        EXPECT_EQ(choice.warnings, std::vector<std::string>{});
    }
    {
        // Bytes undefined in every code page the detector considers.
        const Table table({"\x81\x8D\x8F\x90\x9D"}, nullptr, 0x57);
        const exporter::CodePageChoice choice = exporter::ChooseCodePage("", &table.layer);
        const std::string locale = platform::LocaleCodePage();
        EXPECT_EQ(choice.codePage, locale);
        EXPECT_EQ(choice.source, "locale " + locale);
        EXPECT_EQ(choice.warnings,
                  std::vector<std::string>{"cannot tell the table's code page from its text; "
                                           "read as " +
                                           locale +
                                           ", the locale's; name the code page with --encoding"});
    }
}

// A byte for a code page iconv lacks names nothing, so the text decides, and the report says
// which byte was there.
TEST(ChooseCodePage, AnUnusableLanguageDriverByteLeavesTheChoiceToTheText) {
    const Table table({"Springfield"}, nullptr, 0x68);
    const exporter::CodePageChoice choice = exporter::ChooseCodePage("", &table.layer);
    EXPECT_EQ(choice.codePage, "UTF-8");
    EXPECT_EQ(choice.source, "detected from the text (language-driver byte 0x68)");
}

// What names the code page still outranks the text.
TEST(ChooseCodePage, NamedCodePagesOutrankTheText) {
    const Table table({"\xEC\x84\x9C\xEC\x9A\xB8"}, nullptr, 0x79);
    EXPECT_EQ(exporter::ChooseCodePage("", &table.layer).codePage, "CP949");
    EXPECT_EQ(exporter::ChooseCodePage("cp1252", &table.layer).codePage, "CP1252");
    EXPECT_EQ(exporter::ChooseCodePage("", nullptr).source, "locale " + platform::LocaleCodePage());
}

}  // namespace
