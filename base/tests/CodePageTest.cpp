#include "base/CodePage.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"

namespace base {
namespace {

// Restores the program code page after a test that changes it.
class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetProgramCodePage(CP_UTF8); }
};

TEST_F(CodePageTest, SingleBytePageRoundTripsAndUnmappableBecomesQuestionMark) {
  // Every byte that CP1250 defines goes to wide text and back unchanged; one character per byte.
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != 0x81 && b != 0x83 && b != 0x88 && b != 0x90 && b != 0x98) all += static_cast<char>(b);
  WideString wide = AnsiToWideCP(all, 1250);
  ASSERT_EQ(wide.size(), all.size());
  EXPECT_EQ(wide[all.find('\xC8')], u'\u010C');
  EXPECT_EQ(WideToAnsiCP(wide, 1250), all);

  EXPECT_EQ(WideToAnsiCP(u"a\u4E2Db\u010C", 1250), "a?b\xC8");
  EXPECT_EQ(AnsiToWideCP("x\x81y", 1250), u"x?y");  // a byte the page leaves undefined
  EXPECT_EQ(ConvertCodePage("\xC8" "a", 1250, CP_UTF8), "\xC4\x8C" "a");
  EXPECT_EQ(ConvertCodePage("\xE2\x82\xAC\xE4\xB8\xAD", CP_UTF8, 1252), "\x80?");
  EXPECT_EQ(ConvertCodePage("\x80", 1252, CP_UTF16LE), std::string("\xAC\x20", 2));
}

// A single-byte page straight into UTF-8 (how skin documents are read) gives, for every byte of each page, what
// the way through wide text gives: the page's character, and "?" for a byte the page leaves undefined.
TEST_F(CodePageTest, SingleBytePagesIntoUtf8AgreeWithTheWideRoute) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += "plain text after the table";
  for (int page : {1250, 1251, 1252, 1253, 1254, 1257}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(ConvertCodePage(all, page, CP_UTF8), WideToUtf8(AnsiToWideCP(all, page)));
  }
  EXPECT_EQ(ConvertCodePage("", 1252, CP_UTF8), "");
  EXPECT_EQ(ConvertCodePage("\x80\x81", 1252, CP_UTF8), "\xE2\x82\xAC?");
}

TEST_F(CodePageTest, ProgramCodePageDrivesAnsiConversions) {
  EXPECT_EQ(ProgramCodePage(), CP_UTF8);
  EXPECT_EQ(AnsiToWide("\xC4\x8C\xF0\x9F\x98\x80"), u"\u010C\U0001F600");
  EXPECT_EQ(WideToAnsi(u"\u010C\U0001F600"), "\xC4\x8C\xF0\x9F\x98\x80");
  EXPECT_EQ(AnsiToWide("a\xFF\xC4"), u"a??");      // malformed UTF-8
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800))), "?");  // a lone surrogate

  EXPECT_FALSE(SetProgramCodePage(987654));
  EXPECT_EQ(ProgramCodePage(), CP_UTF8);
  ASSERT_TRUE(SetProgramCodePage(1251));
  EXPECT_EQ(AnsiToWideCP("\xC0"), u"\u0410");
  EXPECT_EQ(WideToAnsiCP(u"\u0430\u010C"), "\xE0?");
  EXPECT_THROW(ConvertCodePage("x", 987654, CP_UTF8), EConvertError);
}

TEST_F(CodePageTest, MultiBytePagesGoThroughIconv) {
  EXPECT_EQ(ConvertCodePage("\xE4\xB8\xAD", CP_UTF8, 936), "\xD6\xD0");
  EXPECT_EQ(AnsiToWideCP("\xD6\xD0" "a\xD6", 936), u"\u4E2Da?");  // a lead byte without its partner
  EXPECT_EQ(WideToAnsiCP(u"\u4E2D\u010C", 936), "\xD6\xD0?");
}

TEST_F(CodePageTest, CaseOfUserTexts) {
  EXPECT_EQ(AnsiUpperCase("abc \xC4\x8D\xC3\xA9\xD0\xB6"), "ABC \xC4\x8C\xC3\x89\xD0\x96");
  EXPECT_EQ(AnsiLowerCase("ABC \xC4\x8C\xC3\x89"), "abc \xC4\x8D\xC3\xA9");
  EXPECT_EQ(AnsiUpperCase("a\xFF" "b"), "A\xFF" "B");  // bytes that are no characters stay
  EXPECT_EQ(AnsiCompareText("\xC4\x8D" "ek", "\xC4\x8C" "EK"), 0);
  EXPECT_LT(AnsiCompareText("abc", "ABD"), 0);
  EXPECT_GT(AnsiCompareText("abcd", "ABC"), 0);
  EXPECT_TRUE(AnsiSameText("Stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"));

  ASSERT_TRUE(SetProgramCodePage(1250));
  EXPECT_EQ(AnsiUpperCase("\xE8" "a\x9A"), "\xC8" "A\x8A");
  EXPECT_EQ(AnsiLowerCase("\xC8"), "\xE8");
  EXPECT_EQ(AnsiCompareText("\xE8", "\xC8"), 0);
}

}  // namespace
}  // namespace base
