#pragma once
// The program's interface language: one language table for the process, chosen from the settings, with the
// translate-mode and auto-refresh switches of the command line.
//
// The language code is the value "Language" of the section "Options" in the user's settings (then the machine's
// when that is empty), kept there in upper case; at start the user's locale gives the default. The code gives the
// language index of the default-text variants, the code page of the language files and the font character set.
#include <string>
#include <vector>

#include "base/translate/LanguageTable.h"

namespace base::translate {

// The three-letter language code for a POSIX locale name ("en_US.UTF-8" gives "ENU", "sl_SI" "SLV"); empty when
// the language is not known.
std::string LocaleLanguageCode(const std::string& locale);
// The font character set of a code page (1250 gives 238); 1 (the default set) when there is none.
int CharsetOfCodePage(int codePage);

// Start-up: the switches "/translate" and "/lngautorefresh" (any case) from the arguments, the language of the
// locale in $LANG, then LngSelectLanguage. The files are looked for in `folder` (with a trailing '/') under
// `baseName`; empty strings give the program's folder and base name.
void LngInitialize(const std::vector<std::string>& args, const std::string& folder = {},
                   const std::string& baseName = {});
// Reads the language from the settings (see above) and switches the table to it.
void LngSelectLanguage();

// The process's table (made by LngInitialize, or on first use for the program's folder and English). A reference
// stays good until the next LngInitialize, which is meant for start-up only.
LanguageTable& LngTable();
std::string LngTranslateText(std::string_view text, std::string_view key);
void LngTranslateStrings(std::vector<std::string>& strings, std::string_view prefix);
bool LngFinalizeTable();

std::string LngLanguageCode();  // lower case
int LngLanguageIndex();
int LngProgramCharset();
bool LngAutoRefresh();

}  // namespace base::translate
