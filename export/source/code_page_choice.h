#pragma once

#include <string>
#include <string_view>
#include <vector>

class CDbfTableLayer;

namespace exporter {

// The code page of a table's text and where that answer came from.
struct CodePageChoice {
    std::string codePage;  // an iconv name
    std::string source;    // ".cpg says CP949", "language-driver byte 0x79", ...
    // Sources that named a code page iconv refuses; a code page guessed from the text, or not
    // found in it.
    std::vector<std::string> warnings;
};

// In order: the code page the user named, the .cpg file beside the table, the table's
// language-driver byte, the table's own text, the locale. A source naming an unknown code page
// is skipped with a warning. table may be null (no table): then the locale.
[[nodiscard]] CodePageChoice ChooseCodePage(std::string_view userCodePage,
                                            const CDbfTableLayer* table);

}  // namespace exporter
