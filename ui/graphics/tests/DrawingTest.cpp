// Drawing helpers: gradient bands, text cut to a width, windows kept on the work area, and the font text.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include "testsupport/UiHarness.h"
#include "ui/graphics/Drawing.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

TEST(FillGradient, HundredBandsFromFirstColourToOneStepShortOfTheSecond) {
  QImage image(200, 10, QImage::Format_RGB32);
  image.fill(Qt::black);
  {
    Canvas canvas(image);
    // A = pure red (0x0000FF), B = pure blue (0xFF0000): red falls, blue rises.
    FillGradient(canvas, {0, 0, 200, 10}, 0x0000FF, 0xFF0000);
  }
  EXPECT_EQ(PixelAt(image, 0, 0), "#ff0000");   // band 0: A
  EXPECT_EQ(PixelAt(image, 1, 9), "#ff0000");
  // Band 50 (x 100..101): 255 * 50 / 100 = 127 red, 255 + (0 - 255) * 50 / 100 = 128 blue.
  EXPECT_EQ(PixelAt(image, 100, 5), "#7f0080");
  // Band 99 (x 198..199): one step short of B: red 2, blue 253.
  EXPECT_EQ(PixelAt(image, 199, 5), "#0200fd");

  QImage plain(37, 3, QImage::Format_RGB32);
  plain.fill(Qt::black);
  {
    Canvas canvas(plain);
    FillGradient(canvas, {0, 0, 37, 3}, 0x336699, 0x336699);
  }
  for (int x = 0; x < 37; ++x) ASSERT_EQ(PixelAt(plain, x, 1), "#996633") << x;
}

TEST(ShortenTextToWidth, KeepsShortOrFittingTextsAndOtherwiseCutsBeforeTwoDots) {
  const FontSpec font{"DejaVu Sans Mono", 10, 0, clBlack};
  const QFontMetrics fm(ToQFont(font));
  const int ch = fm.horizontalAdvance(QStringLiteral("x"));  // every character of a monospaced face
  ASSERT_GT(ch, 0);
  struct Case {
    std::string text;
    int widthInChars;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", 0, "abc"},                // under 4 characters: whatever the width
      {"abcdef", 6, "abcdef"},          // fits
      {"abcdefgh", 6, "abcd.."},        // 4 characters and ".." make 6
      {"abcdefgh", 5, "abc.."},
      {"abcdefgh", 4, "ab.."},          // the shortest prefix tried is 2
      {"abcdefgh", 3, "a.."},           // none fits: the first character
      {"abcdefgh", 0, "a.."},
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9", 4, "\xc3\xa4\xc3\xb6.."},  // whole characters, not bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShortenTextToWidth(c.text, c.widthInChars * ch, &font), c.expected) << c.text << " " << c.widthInChars;
}

// A file name cut in the middle keeps its extension and about as much of its end as of its start.
TEST(ShortenTextToWidth, CutInTheMiddleKeepsTheEndAndTheExtension) {
  const FontSpec font{"DejaVu Sans Mono", 10, 0, clBlack};
  const int ch = QFontMetrics(ToQFont(font)).horizontalAdvance(QStringLiteral("x"));
  ASSERT_GT(ch, 0);
  struct Case {
    std::string text;
    int widthInChars;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", 0, "abc"},                           // under 4 characters: whatever the width
      {"report-2024.pdf", 15, "report-2024.pdf"},  // fits
      {"report-2024.pdf", 12, "repor..4.pdf"},     // ten kept: half from the end
      {"report-2024.pdf", 9, "rep...pdf"},         // seven kept: the extension is more than half
      {"report-2024.pdf", 6, "r..pdf"},            // one character stays in front of the extension
      {"report-2024.pdf", 4, "r..f"},
      {"report-2024.pdf", 3, "r.."},               // not one on each side: the first character
      {"abcdefghij", 8, "abc..hij"},               // no extension: halves
      {".bashrc-and-more", 8, ".ba..ore"},         // a leading dot is no extension
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9", 4, "\xc3\xa4..\xc3\xa9"},  // whole characters, not bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShortenTextToWidth(c.text, c.widthInChars * ch, &font, TShortenAt::Middle), c.expected)
        << c.text << " " << c.widthInChars;

  // A long name: the most that fits, never a character split, the whole extension kept.
  std::string name;
  for (int i = 0; i < 40; ++i) name += i % 4 ? "a" : "\xF0\x9F\x98\x80";
  name += ".tar.gz";
  for (int width : {60, 90, 160}) {
    const std::string shown = ShortenTextToWidth(name, width, &font, TShortenAt::Middle);
    const QString text = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    EXPECT_EQ(text.toStdString(), shown) << width;
    EXPECT_TRUE(shown.ends_with(".gz")) << shown;
    EXPECT_LE(QFontMetrics(ToQFont(font)).horizontalAdvance(text), width) << shown;
  }
}

// Long texts, around the lengths where the search doubles its bound and far beyond any width: the result is the
// longest head that fits with "..", and a text as wide as the width is kept whole.
TEST(ShortenTextToWidth, LongTextsKeepTheLongestHeadThatFits) {
  const FontSpec font{"DejaVu Sans", 10, 0, clBlack};
  const QFontMetrics fm(ToQFont(font));
  const auto width = [&](const std::string& s) { return fm.horizontalAdvance(QString::fromStdString(s)); };
  const struct {
    size_t length;
    int maxWidth;
  } cases[] = {{128, width(std::string(128, 'w'))}, {129, width(std::string(128, 'w'))}, {200, 150}, {200, 64},
               {5000, width(std::string(4999, 'w'))}, {100000, 20}, {1 << 20, 300}, {1 << 20, 1}};
  for (const auto& c : cases) {
    const std::string text(c.length, 'w');
    const std::string shown = ShortenTextToWidth(text, c.maxWidth, &font);
    if (c.length < 10000 && width(text) <= c.maxWidth) {
      EXPECT_EQ(shown, text) << c.length;
      continue;
    }
    ASSERT_TRUE(shown.ends_with("..")) << c.length << " " << c.maxWidth;
    const size_t head = shown.size() - 2;
    ASSERT_GE(head, 1u);
    if (head > 1) EXPECT_LE(width(shown), c.maxWidth) << c.length << " " << c.maxWidth;
    EXPECT_GT(width(std::string(head + 1, 'w') + ".."), c.maxWidth) << c.length << " " << c.maxWidth;
  }
}

// Characters outside the basic plane are two UTF-16 units: a cut never splits one.
TEST(ShortenTextToWidth, CutsNeverSplitACharacterOutsideTheBasicPlane) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 3 ? "\xF0\x9F\x98\x80" : "a";  // U+1F600 between letters
  for (int width : {1, 15, 40, 77, 200}) {
    const std::string shown = ShortenTextToWidth(text, width);
    ASSERT_TRUE(shown.ends_with("..")) << width;
    const std::string head = shown.substr(0, shown.size() - 2);
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << width;
    EXPECT_EQ(QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size())).toStdString(), head) << width;
  }
}

TEST(FitRectToArea, RightAndBottomEdgesFirstThenLeftAndTop) {
  const QRect area(0, 0, 800, 600);
  EXPECT_EQ(FitRectToArea({100, 100, 200, 100}, area), QRect(100, 100, 200, 100));
  EXPECT_EQ(FitRectToArea({700, 550, 200, 100}, area), QRect(600, 500, 200, 100));
  EXPECT_EQ(FitRectToArea({-50, -20, 200, 100}, area), QRect(0, 0, 200, 100));
  // Larger than the area: the left and top edges win.
  EXPECT_EQ(FitRectToArea({500, 400, 1000, 700}, area), QRect(0, 0, 1000, 700));
  EXPECT_EQ(FitRectToArea({0, 0, 100, 100}, QRect(1024, 100, 800, 600)), QRect(1024, 100, 100, 100));
}

TEST(FontText, WritesAndReadsTheFiveFields) {
  FontSpec f{"Arial", 10, fsBold | fsUnderline, 0x0000FF};
  f.Charset = 238;
  EXPECT_EQ(FontToStr(f), "Arial;238;BU;0000FF;10");
  FontSpec back;
  StrToFont(FontToStr(f), back);
  EXPECT_EQ(back, f);

  struct Case {
    const char* text;
    std::string name;
    int charset;
    uint8_t style;
    TColor color;
    int size;
  };
  const Case cases[] = {
      {"Tahoma;;IS;;", "Tahoma", 0, fsItalic | fsStrikeOut, 0, 8},
      {"Verdana;x;bXSB;zz;big", "Verdana", 0, fsStrikeOut | fsBold, 0, 8},  // letters are upper case only
      {"", "", 0, 0, 0, 8},
      {"Courier New;0;;FF8000;12;extra", "Courier New", 0, 0, 0xFF8000, 12},
  };
  for (const Case& c : cases) {
    FontSpec font{"Old", 30, fsBold | fsItalic, clRed};
    StrToFont(c.text, font);
    EXPECT_EQ(font.Name, c.name) << c.text;
    EXPECT_EQ(font.Charset, c.charset) << c.text;
    EXPECT_EQ(font.Style, c.style) << c.text;
    EXPECT_EQ(font.Color, c.color) << c.text;
    EXPECT_EQ(font.Size, c.size) << c.text;
  }
}

}  // namespace
