#include "export/source/code_page_choice.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#include "layers/dbf_table_layer.h"
#include "platform/code_page.h"
#include "platform/code_page_detector.h"

namespace exporter {

namespace {

// Enough text to tell code pages apart, small enough to gather and test in an instant.
constexpr std::size_t kSampleBytes = std::size_t{256} << 10;

std::string HexByte(int value) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(value) & 0xFFu);
    return hex;
}

// Code-page names are printable ASCII. Anything else in a .cpg (a byte-order mark, UTF-16
// text, binary junk) is not a name, however leniently iconv_open would take it. Tabs pass:
// the name is trimmed of them later.
bool IsPrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

}  // namespace

CodePageChoice ChooseCodePage(std::string_view userCodePage, const CDbfTableLayer* table) {
    CodePageChoice choice;
    if (!userCodePage.empty()) {
        if (auto name = IsPrintableAscii(userCodePage)
                            ? platform::NormalizeCodePageName(userCodePage)
                            : std::nullopt) {
            choice.codePage = *name;
            choice.source = "--encoding";
            return choice;
        }
        choice.warnings.push_back("unknown code page '" + std::string(userCodePage) + "'");
    }
    if (table != nullptr) {
        if (const auto cpg = table->GetCpgText(); cpg && !IsPrintableAscii(*cpg)) {
            choice.warnings.push_back(
                ".cpg holds bytes that are not a code-page name (only printable ASCII is); "
                "ignored");
        } else if (cpg) {
            if (auto name = platform::NormalizeCodePageName(*cpg)) {
                choice.codePage = *name;
                choice.source = ".cpg says " + *name;
                return choice;
            }
            choice.warnings.push_back(".cpg names an unknown code page '" + *cpg + "'");
        }
        const int ldid = table->GetLanguageDriver();
        if (auto name = platform::CodePageFromLanguageDriver(ldid)) {
            choice.codePage = *name;
            choice.source = "language-driver byte " + HexByte(ldid);
            return choice;
        }
        // Nothing names the code page: the text decides. A byte of 0x57 says "the writer's ANSI
        // code page", which the locale of this system never is.
        const platform::DetectedCodePage detected =
            platform::DetectCodePage(table->SampleText(kSampleBytes));
        const std::string byteNote =
            ldid != 0 ? " (language-driver byte " + HexByte(ldid) + ")" : std::string();
        if (!detected.codePage.empty()) {
            choice.codePage = detected.codePage;
            choice.source = "detected from the text" + byteNote;
            if (!detected.sure) {
                choice.warnings.push_back("the code page " + detected.codePage +
                                          " is a guess from the table's text and may be wrong; "
                                          "if names look wrong, name it with --encoding");
            }
            return choice;
        }
        choice.codePage = platform::LocaleCodePage();
        choice.source = "locale " + choice.codePage;
        choice.warnings.push_back("cannot tell the table's code page from its text; read as " +
                                  choice.codePage +
                                  ", the locale's; name the code page with --encoding");
        return choice;
    }
    choice.codePage = platform::LocaleCodePage();
    choice.source = "locale " + choice.codePage;
    return choice;
}

}  // namespace exporter
