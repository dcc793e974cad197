#include "filetransfer/ZrxLanguage.h"

#include <gtest/gtest.h>

#include "testsupport/TestEnvironment.h"

namespace filetransfer {
namespace {

TEST(ZrxLanguage, CodesAndStoredChoice) {
  struct {
    const char* code;
    int index;
  } cases[] = {{"ENG", 0}, {"enu", 0}, {"SLV", 1}, {"Slo", 1}, {"ITA", 2}, {"GER", 3}, {"DEU", 3},
               {"RUS", 4}, {"HUN", 5}, {"CRO", 6}, {"FRA", -1}, {"", -1}, {"ENGL", -1}};
  for (const auto& c : cases) EXPECT_EQ(ZrxLanguageIndex(c.code), c.index) << c.code;

  testsupport::TestEnvironment env;
  EXPECT_EQ(ZrxLanguageCode(), "");
  SetZrxLanguageCode("DEU");
  EXPECT_EQ(ZrxLanguageCode(), "DEU");
}

TEST(ZrxLanguage, TableFileBesideTheLibrary) {
  testsupport::TestEnvironment env;
  const std::string lib = env.makeDir("bin") + "/ZRX.so";
  EXPECT_EQ(ZrxLanguageFile(lib, "DEU"), "");  // no table at all
  const std::string plain = env.writeFile("bin/ZRX.lng", "x");
  EXPECT_EQ(ZrxLanguageFile(lib, "DEU"), plain);  // no German table: the plain one
  const std::string german = env.writeFile("bin/ZRX.DEU.lng", "x");
  EXPECT_EQ(ZrxLanguageFile(lib, "DEU"), german);
  // A stored code is never a path: one with separators or dots falls back to the plain table.
  env.writeFile("ZRX.lng", "outside");
  EXPECT_EQ(ZrxLanguageFile(lib, "../../ZRX"), plain);
  EXPECT_EQ(ZrxLanguageFile(lib, "DEU/.."), plain);
}

TEST(ZrxLanguage, Utf16TablesAreConverted) {
  const std::string utf16 = std::string("\xFF\xFE" "a\0b\0=\0\xE4\0\xAC\x20", 12);  // "ab=ä€"
  EXPECT_EQ(ZrxLanguageText(utf16), "ab=\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(ZrxLanguageText(utf16.substr(2)), "ab=\xC3\xA4\xE2\x82\xAC");  // without the mark
  // Three zero bytes or fewer: taken as it is.
  EXPECT_EQ(ZrxLanguageText(std::string("ab\0c", 4)), std::string("ab\0c", 4));
  // An odd last byte is dropped rather than read past the end.
  EXPECT_EQ(ZrxLanguageText(std::string("a\0b\0c\0\0\0x", 9)), std::string("abc\0", 4));
}

}  // namespace
}  // namespace filetransfer
