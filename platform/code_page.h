#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True for the spellings of UTF-8 in use ("UTF-8", "utf8", "65001").
[[nodiscard]] bool IsUtf8Name(std::string_view name);

// The iconv name for a code page as users and .cpg files write it ("949", "ANSI 1252",
// "OEM 850", "88591", "8859-1", "CP949", "WINDOWS-1252", "UTF-8" with a byte-order mark,
// blanks and line ends around it, any case), or none when iconv knows no such code page.
[[nodiscard]] std::optional<std::string> NormalizeCodePageName(std::string_view name);

// The text without the UTF-8 byte-order mark that some writers put at the start of .prj and
// .cpg files.
[[nodiscard]] std::string_view WithoutByteOrderMark(std::string_view text);

// The code page a dBASE language-driver byte stands for, or none for the values that say
// nothing about the bytes (0x00, and 0x57, which many writers stamp on every file) and for
// bytes whose code page iconv lacks.
[[nodiscard]] std::optional<std::string> CodePageFromLanguageDriver(int ldid);

// The code set of the current locale (LC_CTYPE); the plain C locale counts as UTF-8, the code
// page of nearly every text a Linux user meets.
[[nodiscard]] std::string LocaleCodePage();

}  // namespace platform
