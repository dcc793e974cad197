#pragma once
// Where the library finds its translation table: beside the library itself, in the language the user chose
// (value "Language" of section "Options" under the library's HKCU key).
#include <string>

namespace filetransfer {

// ENG or ENU 0, SLO or SLV 1, ITA 2, DEU or GER 3, RUS 4, HUN 5, CRO 6 (ignoring case); -1 for any other code.
int ZrxLanguageIndex(const std::string& Code);
// The stored language code; empty when none is stored.
std::string ZrxLanguageCode();
void SetZrxLanguageCode(const std::string& Code);
// "<library path without extension>.<code>.lng" when that file exists, else "<...>.lng" when that exists, else
// empty. A code that is not plain letters is not put into the path.
std::string ZrxLanguageFile(const std::string& LibraryPath, const std::string& Code);
// A table's text as UTF-8: one that holds more than three zero bytes is UTF-16 (little-endian, a leading
// FF FE dropped); any other is taken as it is.
std::string ZrxLanguageText(const std::string& Bytes);

}  // namespace filetransfer
