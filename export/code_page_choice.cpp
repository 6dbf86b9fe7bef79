#include "export/code_page_choice.h"

#include <cstdio>

#include "layers/dbf_table_layer.h"
#include "platform/code_page.h"

namespace exporter {

CodePageChoice ChooseCodePage(std::string_view userCodePage, const CDbfTableLayer* table) {
    CodePageChoice choice;
    if (!userCodePage.empty()) {
        if (auto name = platform::NormalizeCodePageName(userCodePage)) {
            choice.codePage = *name;
            choice.source = "--encoding";
            return choice;
        }
        choice.warnings.push_back("unknown code page '" + std::string(userCodePage) + "'");
    }
    if (table != nullptr) {
        if (const auto cpg = table->GetCpgText()) {
            if (auto name = platform::NormalizeCodePageName(*cpg)) {
                choice.codePage = *name;
                choice.source = ".cpg says " + *name;
                return choice;
            }
            choice.warnings.push_back(".cpg names an unknown code page '" + *cpg + "'");
        }
        const int ldid = table->GetLanguageDriver();
        if (auto name = platform::CodePageFromLanguageDriver(ldid)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(ldid) & 0xFFu);
            choice.codePage = *name;
            choice.source = std::string("language-driver byte ") + hex;
            return choice;
        }
    }
    choice.codePage = platform::LocaleCodePage();
    choice.source = "locale " + choice.codePage;
    return choice;
}

}  // namespace exporter
