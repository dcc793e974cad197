// Drawing rules on an image: end points left out, rectangles up to Right-1, text by its top-left corner with or
// without the brush behind it; colour and font conversions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>

#include "testsupport/UiHarness.h"
#include "ui/core/Canvas.h"

namespace {

using namespace ui;
using testsupport::PixelAt;

// A new QImage holds undefined pixels until filled. On plain white, a pixel of another colour must
// have been drawn.
QImage White(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

constexpr const char* kWhite = "#ffffff";
constexpr const char* kBlack = "#000000";
constexpr const char* kRed = "#ff0000";

TEST(Canvas, LinesLeaveOutTheirEndPointAndMoveThePen) {
  QImage image = White(20, 20);
  {
    Canvas canvas(image);
    canvas.MoveTo(2, 2);
    canvas.LineTo(8, 2);  // horizontal
    // The pen rests on the end point although that pixel is not painted, so a following LineTo
    // would start by painting it.
    EXPECT_EQ(canvas.PenPos(), QPoint(8, 2));
    canvas.MoveTo(2, 4);
    canvas.LineTo(2, 9);  // vertical
    canvas.MoveTo(10, 10);
    canvas.LineTo(15, 15);  // diagonal
    // The first segment paints x 0 to 4 on row 18, the second goes up column 5 from row 18 to row
    // 14.
    canvas.Polyline({{0, 18}, {5, 18}, {5, 13}});
  }
  EXPECT_EQ(PixelAt(image, 2, 2), kBlack);
  EXPECT_EQ(PixelAt(image, 7, 2), kBlack);
  EXPECT_EQ(PixelAt(image, 8, 2), kWhite);
  EXPECT_EQ(PixelAt(image, 2, 8), kBlack);
  EXPECT_EQ(PixelAt(image, 2, 9), kWhite);
  EXPECT_EQ(PixelAt(image, 14, 14), kBlack);
  EXPECT_EQ(PixelAt(image, 15, 15), kWhite);
  EXPECT_EQ(PixelAt(image, 5, 18), kBlack);  // the corner is the start of the second segment
  EXPECT_EQ(PixelAt(image, 5, 13), kWhite);
}

TEST(Canvas, RectanglesCoverLeftToRightMinusOne) {
  QImage image = White(20, 20);
  {
    Canvas canvas(image);
    canvas.Brush.Color = clRed;
    canvas.Pen.Color = clBlack;
    // Right 10 and bottom 8 are left out: the outline runs along columns 2 and 9 and rows 2 and 7,
    // with the brush filling columns 3 to 8 and rows 3 to 6.
    canvas.Rectangle(2, 2, 10, 8);
    // No outline here: the brush covers columns 12 to 14 and rows 12 to 13.
    canvas.FillRect({12, 12, 15, 14});
    canvas.Brush.Style = BrushStyle::Clear;
    canvas.FillRect({0, 15, 20, 20});  // clear brush: nothing
  }
  EXPECT_EQ(PixelAt(image, 2, 2), kBlack);
  EXPECT_EQ(PixelAt(image, 9, 7), kBlack);  // bottom-right corner of the outline
  EXPECT_EQ(PixelAt(image, 10, 7), kWhite);
  EXPECT_EQ(PixelAt(image, 9, 8), kWhite);
  EXPECT_EQ(PixelAt(image, 3, 3), kRed);
  EXPECT_EQ(PixelAt(image, 8, 6), kRed);
  EXPECT_EQ(PixelAt(image, 12, 12), kRed);
  EXPECT_EQ(PixelAt(image, 14, 13), kRed);
  EXPECT_EQ(PixelAt(image, 15, 13), kWhite);
  EXPECT_EQ(PixelAt(image, 14, 14), kWhite);
  EXPECT_EQ(PixelAt(image, 5, 17), kWhite);
}

TEST(Canvas, TextStartsAtItsTopLeftWithTheBrushBehindUnlessClear) {
  QImage image = White(120, 40);
  int width = 0, height = 0;
  {
    Canvas canvas(image);
    canvas.Font = FontSpec{"Arial", 10, 0, clBlack};
    canvas.Brush.Color = clRed;
    canvas.TextOut(10, 5, "Hello");
    // Measured on the same canvas and font, because the real width depends on the fonts installed.
    width = canvas.TextWidth("Hello");
    height = canvas.TextHeight("Hello");
    EXPECT_EQ(canvas.PenPos(), QPoint(10 + width, 5));
    canvas.Brush.Style = BrushStyle::Clear;
    canvas.TextOut(10, 22, "Hello");
  }
  // Stops the test when the text measures next to nothing, since the box and glyph checks below
  // would then prove little.
  ASSERT_GT(width, 10);
  EXPECT_EQ(PixelAt(image, 10, 5), kRed);  // the box starts at the given point, not at the baseline
  EXPECT_EQ(PixelAt(image, 9, 5), kWhite);
  // The last pixel of the box. With a width of 30 it would cover x 10 to 39, and x 40 would be
  // white again.
  EXPECT_EQ(PixelAt(image, 10 + width - 1, 5 + height - 1), kRed);
  EXPECT_EQ(PixelAt(image, 10 + width, 5), kWhite);
  EXPECT_EQ(PixelAt(image, 10, 22), kWhite);  // clear brush: only the glyphs
  // Which pixels the glyphs touch depends on the font, so one pixel that is not white anywhere in
  // the text's box is enough.
  bool inked = false;
  for (int y = 22; y < 22 + height; ++y)
    for (int x = 10; x < 10 + width; ++x) inked |= PixelAt(image, x, y) != kWhite;
  EXPECT_TRUE(inked);
}

TEST(Canvas, DrawTextMeasuresWithoutDrawingAndHidesTheMnemonicMarker) {
  QImage image = White(200, 100);
  Canvas canvas(image);
  canvas.Font = FontSpec{"Tahoma", 8, 0, clBlack};
  // Starts as a single pixel, so the expected size can only come from the measuring.
  TRect r{5, 5, 6, 6};
  const int h = canvas.DrawText("&File", r, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(r.Width(), canvas.TextWidth("File"));
  EXPECT_EQ(h, canvas.TextHeight("File"));
  EXPECT_EQ(r.Height(), h);
  // A fresh rectangle, because DT_CALCRECT has overwritten the first. With DT_NOPREFIX the
  // ampersand is an ordinary character and counts in the width.
  TRect raw{5, 5, 6, 6};
  canvas.DrawText("&File", raw, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(raw.Width(), canvas.TextWidth("&File"));
  // Word breaks grow the height within the given width.
  TRect wrapped{0, 0, canvas.TextWidth("Line one") + 2, 0};
  // The width holds "Line one" with two pixels to spare but not the whole text, so it must break
  // into two lines or more.
  canvas.DrawText("Line one Line two", wrapped, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(wrapped.Height(), 2 * canvas.TextHeight("L"));
  // ASSERT ends the test at the first stray pixel instead of reporting up to 20,000 of them.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(PixelAt(image, x, y), kWhite) << "measuring drew at " << x << "," << y;
}

// Without word breaks a text is measured line by line: CR LF, CR and LF each end a line, empty lines count, and the
// widest line gives the width.
TEST(Canvas, DrawTextMeasuresEachLineOfAMultiLineText) {
  QImage image = White(200, 100);
  Canvas canvas(image);
  canvas.Font = FontSpec{"Tahoma", 8, 0, clBlack};
  // Built from the canvas font, so the expected heights follow whichever face is really used.
  const QFontMetrics fm(ToQFont(canvas.Font));
  struct Case {
    const char* text;
    int lines;
    const char* widest;
  };
  // LF followed by CR is not a pair: "ab\n\rcd" has two line ends with an empty line between them,
  // so three lines. A closing CR LF likewise leaves an empty last line that counts.
  for (const Case& c : {Case{"Wide line\r\nab", 2, "Wide line"}, Case{"ab\rWide line\ncd", 3, "Wide line"},
                        Case{"ab\n\rcd", 3, "ab"}, Case{"ab\r\n", 2, "ab"}, Case{"\r\n\r\nab", 3, "ab"},
                        Case{"one line", 1, "one line"}}) {
    TRect r{0, 0, 1, 1};
    const int h = canvas.DrawText(c.text, r, DT_CALCRECT);
    // Each line but the last adds the line spacing, and the last only the font height: three lines
    // give the height plus twice the spacing.
    EXPECT_EQ(h, fm.height() + (c.lines - 1) * fm.lineSpacing()) << c.text;
    EXPECT_EQ(r.Height(), h) << c.text;
    EXPECT_EQ(r.Width(), canvas.TextWidth(c.widest)) << c.text;
  }
}

TEST(Colors, PlainSystemAndMarkerColours) {
  // A TColor keeps blue in the high byte and red in the low one: 0x00336699 is red 99, green 66,
  // blue 33, the reverse of the hex text.
  EXPECT_EQ(testsupport::Hex(ToQColor(0x00336699)), "#996633");
  EXPECT_EQ(FromQColor(QColor(0x99, 0x66, 0x33)), 0x00336699);
  EXPECT_EQ(FromQColor(ToQColor(clTeal)), clTeal);
  // System colours come from the application's palette unless one is passed, as the highlight
  // check below does.
  EXPECT_EQ(ToQColor(clBtnFace), QApplication::palette().color(QPalette::Active, QPalette::Button));
  EXPECT_EQ(ToQColor(clWindow), QApplication::palette().color(QPalette::Active, QPalette::Base));
  QPalette custom;
  custom.setColor(QPalette::Highlight, QColor(1, 2, 3));
  EXPECT_EQ(ToQColor(clHighlight, &custom), QColor(1, 2, 3));
  // The markers stand for no colour of their own, so they convert to an invalid QColor and not to
  // black.
  EXPECT_FALSE(ToQColor(clNone).isValid());
  EXPECT_FALSE(ToQColor(clDefault).isValid());
}

TEST(Fonts, PointsBecomePixelsAt96DpiAndFacesAreSubstituted) {
  // Points times 96/72, rounded: 8 gives 10.67 and so 11, 10 gives 13.33 and so 13. A negative
  // size is already in pixels, so -14 gives 14.
  const std::pair<int, int> sizes[] = {{8, 11}, {9, 12}, {10, 13}, {12, 16}, {-14, 14}};
  for (auto [pt, px] : sizes) EXPECT_EQ(PointsToPixels(pt), px) << pt;
  // The lower-case name shows that faces match ignoring case; a face without a substitute comes
  // back alone, as given.
  EXPECT_EQ(SubstituteFamilies("arial").front(), "Liberation Sans");
  EXPECT_EQ(SubstituteFamilies("Tahoma").front(), "DejaVu Sans Condensed");
  EXPECT_EQ(SubstituteFamilies("Verdana").front(), "DejaVu Sans");
  EXPECT_EQ(SubstituteFamilies("Some Face"), QStringList{"Some Face"});
  const QFont f = ToQFont(FontSpec{"Verdana", 9, fsBold | fsUnderline, clBlack});
  EXPECT_EQ(f.pixelSize(), 12);
  EXPECT_TRUE(f.bold());
  EXPECT_TRUE(f.underline());
  EXPECT_FALSE(f.italic());
}

}  // namespace
