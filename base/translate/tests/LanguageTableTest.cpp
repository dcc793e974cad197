// The language table: default variants and comments, list keys, files in a code page or UTF-16, translate mode
// with moved and added lines, and hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/translate/LanguageTable.h"
#include "testsupport/TempFolder.h"

namespace {

using namespace base::translate;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class LanguageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::TestTempPath("prog") + "/";
    std::filesystem::create_directories(folder);
    options.Folder = folder;
    options.BaseName = "quillet";
    options.Code = "slv";
    options.CodePage = 1250;
    options.LanguageIndex = 1;
  }
  std::string folder;
  LanguageOptions options;
};

TEST(LanguageTexts, VariantsCommentsLanguagesAndListKeys) {
  EXPECT_EQ(DefaultVariant("Yes\\Da", LanguageIndexOf("SLV", 0)), "Da");
  EXPECT_EQ(DefaultVariant("Yes\\Da", LanguageIndexOf("FRA", 0)), "Yes");
  EXPECT_EQ(DefaultVariant("Yes\\\\Si", LanguageIndexOf("slo", 0)), "Yes");  // an empty variant falls back
  EXPECT_EQ(DefaultVariant("Yes\\Da", 6), "Yes");                          // a missing one too
  EXPECT_EQ(DefaultVariant("Yes\\Da  -- answer", 1), "Da");
  EXPECT_EQ(LanguageIndexOf("ger", 0), 3);
  EXPECT_EQ(LanguageIndexOf("CRO", 0), 6);
  EXPECT_EQ(LanguageIndexOf("XYZ", 4), 4);

  EXPECT_EQ(StripComment("Call   -- the button"), "Call");
  EXPECT_EQ(CommentOf("Call   -- the button"), "   -- the button");
  EXPECT_EQ(StripComment("a -- b"), "a -- b");  // one blank is no comment
  EXPECT_EQ(StripComment("  -- only a note"), "");

  EXPECT_EQ(LanguageCodePage("ENU"), 1250);  // Western texts use the Central European page
  EXPECT_EQ(LanguageCodePage("slo"), 1250);
  EXPECT_EQ(LanguageCodePage("RUS"), 1251);
  EXPECT_EQ(LanguageCodePage("XYZ"), 0);

  EXPECT_EQ(ListKey("Main.Codecs", "items", 0, 12), "Main.Codecs.items[00]");
  EXPECT_EQ(ListKey("Main.Codecs", "items", 11, 12), "Main.Codecs.items[11]");
  EXPECT_EQ(ListKey("Main.Codecs", "items", 9, 10), "Main.Codecs.items[9]");
  EXPECT_EQ(ListKey("Main.Codecs", "items", 100, 101), "Main.Codecs.items[100]");
}

TEST_F(LanguageTableTest, AFileInItsCodePageIsReadAsUtf8AndLookedUpIgnoringCase) {
  // "Hovor šef" and "Čakaj" in code page 1250; the second caption line repeats a key and does not count.
  WriteFile(folder + "quillet.slv.lng",
            "Main.caption=Hovor \x9A" "ef  -- title\r\n"
            "Main.Hold.hint=\xC8" "akaj\r\n"
            "MAIN.CAPTION=ignored\r\n"
            "no equals sign here\n"
            "=no key\n");
  WriteFile(folder + "quillet.lng", "Main.caption=plain file\n");
  LanguageTable table(options);
  EXPECT_EQ(table.TranslateText("Call\\Klic", "main.CAPTION"), "Hovor \xC5\xA1" "ef");
  EXPECT_EQ(table.TranslateText("Hold", "Main.Hold.hint"), "\xC4\x8C" "akaj");
  EXPECT_EQ(table.TranslateText("Call\\Klic", "Main.Missing.caption"), "Klic");
  EXPECT_EQ(table.TranslateText("Call\\Klic", ""), "Klic");
  EXPECT_EQ(table.FileName(), folder + "quillet.slv.lng");
  EXPECT_FALSE(table.Modified());

  // Without a file for the language the plain one is read.
  options.Code = "HUN";
  LanguageTable plain(options);
  EXPECT_EQ(plain.TranslateText("Call", "Main.caption"), "plain file");
  EXPECT_EQ(plain.FileName(), folder + "quillet.lng");
}

TEST_F(LanguageTableTest, ListKeysOfAnotherPrecisionAreFoundAndMovedInTranslateMode) {
  WriteFile(folder + "quillet.slv.lng", "Main.Codecs.items[5]=GSM 6.10\nMain.Codecs.items[0]=PCMU\n");
  for (bool translate : {false, true}) {
    SCOPED_TRACE(translate);
    options.TranslateMode = translate;
    LanguageTable table(options);
    EXPECT_EQ(table.TranslateText("x", ListKey("Main.Codecs", "items", 5, 12)), "GSM 6.10");
    EXPECT_EQ(table.TranslateText("x", "Main.Codecs.items[00]"), "PCMU");
    EXPECT_EQ(table.Modified(), translate);
    std::vector<std::string> strings{"a", "b"};
    table.TranslateStrings(strings, "Main.Codecs");  // "strings[0]", not "items[0]"
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(table.Finalize());
  }
  const std::string written = ReadFile(folder + "quillet.slv.lng");
  EXPECT_NE(written.find("Main.Codecs.items[05]=GSM 6.10\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("Main.Codecs.items[00]=PCMU\r\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("items[5]="), std::string::npos) << written;
  EXPECT_EQ(written.find("items[0]="), std::string::npos) << written;
}

TEST_F(LanguageTableTest, TranslateModeWithoutAFileWritesEveryKeyMetInTheCodePage) {
  options.TranslateMode = true;
  LanguageTable table(options);
  EXPECT_EQ(table.TranslateText("Call\\Klic \x9A", "Main.caption"), "Klic \x9A");  // texts are UTF-8 inside
  EXPECT_EQ(table.TranslateText("\xC5\xA0" "ef  -- the boss", "Main.Boss.caption"), "\xC5\xA0" "ef");
  EXPECT_EQ(table.TranslateText("", "Main.Empty.hint"), "");
  EXPECT_EQ(table.TranslateText("Hold  -- kept", ""), "Hold");
  EXPECT_EQ(table.FileName(), folder + "quillet.slv.lng");
  EXPECT_TRUE(table.Finalize());
  // Sorted by key; "Š" is 0x8A in code page 1250; the empty default and the keyless text are not written; the
  // comment stays for the translator. A byte that is no UTF-8 went in as "?".
  EXPECT_EQ(ReadFile(folder + "quillet.slv.lng"),
            "Main.Boss.caption=\x8A" "ef  -- the boss\r\n"
            "Main.caption=Klic ?\r\n");

  // Read back, the file gives the same texts.
  options.TranslateMode = false;
  LanguageTable again(options);
  EXPECT_EQ(again.TranslateText("x", "Main.Boss.caption"), "\xC5\xA0" "ef");
}

TEST_F(LanguageTableTest, AUtf16FileIsReadAndSwitchesTranslateModeOff) {
  const std::u16string text = u"Main.caption=\u010Cakaj  -- wait\r\nMain.Hold.hint=Dr\u017Ei\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  WriteFile(folder + "quillet.slv.lng", bytes);
  options.TranslateMode = true;
  LanguageTable table(options);
  EXPECT_EQ(table.TranslateText("Wait", "Main.caption"), "\xC4\x8C" "akaj");
  EXPECT_EQ(table.TranslateText("Hold", "Main.Hold.hint"), "Dr\xC5\xBE" "i");
  EXPECT_FALSE(table.TranslateMode());
  EXPECT_EQ(table.TranslateText("New", "Main.New.caption"), "New");
  EXPECT_FALSE(table.Modified());
  EXPECT_TRUE(table.Finalize());
  EXPECT_EQ(ReadFile(folder + "quillet.slv.lng"), bytes);  // never rewritten
}

TEST_F(LanguageTableTest, HostileFilesGiveTheDefaultsAndNeverFail) {
  std::mt19937 random(56);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string cases[] = {
      noise,                                                   // binary, with zero bytes: read as UTF-16
      noise.substr(0, 4095),                                   // odd length
      std::string("\xFF\xFE", 2),                              // a byte-order mark alone
      std::string(8, '\0') + "\x01",                           // zeros only
      "=\n==\n\r\n\n",                                         // no keys
      "Main.caption" + std::string(1 << 20, 'x'),              // one long line without "="
      "Main.caption=\x81\x83\x88\x90\x98\r\rMain.Other=\r",  // bytes that 1250 has no character for, lone CRs
      std::string(LanguageTable::kMaxFileSize + 1, 'a'),       // too large to read
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    WriteFile(folder + "quillet.slv.lng", cases[i]);
    LanguageTable table(options);
    const std::string got = table.TranslateText("Call\\Klic", "Main.caption");
    if (i == 6) {
      EXPECT_EQ(got.find_first_not_of('?'), std::string::npos) << got;  // undefined bytes become "?"
    } else {
      EXPECT_EQ(got, "Klic");
    }
    EXPECT_EQ(table.TranslateText("x\\y", "Main.none[]"), "y");
    EXPECT_TRUE(table.Finalize());
  }
  // A folder where the file should be is no file.
  std::filesystem::remove(folder + "quillet.slv.lng");
  std::filesystem::create_directories(folder + "quillet.slv.lng");
  LanguageTable table(options);
  EXPECT_EQ(table.TranslateText("Call\\Klic", "Main.caption"), "Klic");
}

TEST_F(LanguageTableTest, AFailedWriteInTranslateModeIsReportedNotRaised) {
  options.Folder = folder + "gone/";  // a program folder that cannot take the file
  options.TranslateMode = true;
  LanguageTable table(options);
  EXPECT_EQ(table.TranslateText("Call", "Main.caption"), "Call");
  EXPECT_FALSE(table.Finalize());
  EXPECT_FALSE(std::filesystem::exists(folder + "gone"));
}

}  // namespace
