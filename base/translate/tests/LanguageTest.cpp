// Choosing the interface language: from the locale at start, then from the settings, with the switches of the
// command line; the table follows the language's file and code page.
#include <gtest/gtest.h>

#include <fstream>

#include "base/settings/RegSettings.h"
#include "base/translate/Language.h"
#include "testsupport/TestEnvironment.h"

namespace {

using namespace base::translate;

TEST(LanguageChoice, LocalesAndCodePagesMapToCodesAndCharsets) {
  const std::pair<const char*, const char*> locales[] = {
      {"en_US.UTF-8", "ENU"}, {"en_GB", "ENG"}, {"sl_SI.UTF-8", "SLV"}, {"hr_HR", "HRV"}, {"de_AT@euro", "DEU"},
      {"ru_RU.KOI8-R", "RUS"}, {"C", ""}, {"POSIX", ""}, {"", ""}, {"english", ""}, {"sl", "SLV"}};
  for (const auto& [locale, code] : locales) EXPECT_EQ(LocaleLanguageCode(locale), code) << locale;
  EXPECT_EQ(CharsetOfCodePage(1250), 238);
  EXPECT_EQ(CharsetOfCodePage(1251), 204);
  EXPECT_EQ(CharsetOfCodePage(65001), 1);
}

TEST(LanguageChoice, TheLocaleThenTheSettingsChooseTheLanguageAndItsFile) {
  testsupport::TestEnvironment env;
  env.setEnv("LANG", "sl_SI.UTF-8");
  const std::string folder = env.makeDir("prog") + "/";
  std::ofstream(folder + "quillet.slv.lng", std::ios::binary) << "Main.caption=Klic \x9A" "efa\r\n";
  std::ofstream(folder + "quillet.rus.lng", std::ios::binary) << "Main.caption=\xC4\xE0\r\n";  // "Да" in 1251

  LngInitialize({"quillet", "/TRANSLATE", "/LngAutoRefresh"}, folder, "quillet");
  EXPECT_EQ(LngLanguageCode(), "slv");
  EXPECT_EQ(LngLanguageIndex(), 1);
  EXPECT_EQ(LngProgramCharset(), 238);
  EXPECT_TRUE(LngAutoRefresh());
  EXPECT_TRUE(LngTable().TranslateMode());
  EXPECT_EQ(base::AppRegIniFile()->ReadString("Options", "Language", ""), "SLV");  // written back
  EXPECT_EQ(LngTranslateText("Call\\Klic", "Main.caption"), "Klic \xC5\xA1" "efa");

  // The user picks Russian (written in lower case): the code is kept in upper case and the Cyrillic file is read.
  base::AppRegIniFile()->WriteString("Options", "Language", "rus");
  LngSelectLanguage();
  EXPECT_EQ(base::AppRegIniFile()->ReadString("Options", "Language", ""), "RUS");
  EXPECT_EQ(LngLanguageCode(), "rus");
  EXPECT_EQ(LngLanguageIndex(), 4);
  EXPECT_EQ(LngProgramCharset(), 204);
  EXPECT_EQ(LngTranslateText("Yes", "Main.caption"), "\xD0\x94\xD0\xB0");

  // An empty user choice falls back to the machine's.
  base::AppRegIniFile()->WriteString("Options", "Language", "");
  base::AppRegIniFileLM()->WriteString("Options", "Language", "slo");
  LngSelectLanguage();
  EXPECT_EQ(LngLanguageCode(), "slo");
  EXPECT_EQ(LngLanguageIndex(), 1);
  EXPECT_EQ(base::AppRegIniFileLM()->platform::RegIniFile::ReadString("Options", "Language", ""), "SLO");
  EXPECT_EQ(LngTranslateText("Yes\\Da", "Main.missing"), "Da");
  LngInitialize({"quillet"}, folder, "quillet");  // leaves translate mode off for later tests
  EXPECT_FALSE(LngTable().TranslateMode());
}

}  // namespace
