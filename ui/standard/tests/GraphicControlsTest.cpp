// Shapes, bevels, panels and pictures offscreen: the pixels each setting of the skin gives, and the picture
// control's clicks reported as its command.
#include <gtest/gtest.h>

#include "testsupport/UiHarness.h"
#include "ui/core/Form.h"
#include "ui/standard/Image.h"
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"
#include "ui/standard/tests/CommandLog.h"

namespace {

using namespace ui;
using standard_tests::CommandLog;
using standard_tests::Log;
using testsupport::Hex;
using testsupport::PixelAt;

// Gives a TColor the "#rrggbb" form in which PixelAt returns its pixels, so that the two can be
// compared as text.
std::string C(TColor c) { return Hex(ToQColor(c)); }

// The form is white, so a pixel that no control has painted reads "#ffffff". The tests use that to
// prove that something is not drawn.
class GraphicControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.SetBounds(0, 0, 200, 200);
    form.SetColor(clWhite);
    form.Show();
  }
  // Pending events run first, so that changes of layout and queued repaints are in the picture.
  // Pass the form rather than the control to see what shows through from behind.
  QImage Shot(QWidget& w) {
    testsupport::ProcessEvents();
    return testsupport::Render(w);
  }
  Form form{nullptr};
};

TEST_F(GraphicControlsTest, AShapeFillsWithItsBrushInsideItsPenAndKeepsSquareKindsSquare) {
  auto* shape = new TShape(&form);
  shape->SetParent(&form);
  shape->SetBounds(0, 0, 100, 60);
  shape->SetBrush({TShapeBrushStyle::bsSolid, clRed});
  shape->SetPen({TShapePenStyle::psSolid, 3, clBlue});
  QImage img = Shot(*shape);
  EXPECT_EQ(PixelAt(img, 0, 0), "#0000ff");
  // The pen lies wholly inside the bounds: 3 wide, it covers columns 0 to 2, so x = 2 is its last
  // one.
  EXPECT_EQ(PixelAt(img, 2, 30), "#0000ff");
  EXPECT_EQ(PixelAt(img, 99, 59), "#0000ff");
  EXPECT_EQ(PixelAt(img, 50, 30), "#ff0000");

  // A clear brush and a clear pen let the form show through.
  shape->SetBrush({TShapeBrushStyle::bsClear, clRed});
  shape->SetPen({TShapePenStyle::psClear, 1, clBlue});
  // From here the form is rendered and not the shape alone, since the question is now what can be
  // seen through it.
  img = Shot(form);
  EXPECT_EQ(PixelAt(img, 50, 30), "#ffffff");
  EXPECT_EQ(PixelAt(img, 0, 0), "#ffffff");

  // A circle in a wide shape is centred: the corners and the far sides stay empty.
  shape->SetShape(TShapeType::stCircle);
  shape->SetBrush({TShapeBrushStyle::bsSolid, clLime});
  img = Shot(form);
  // In 100 by 60 the circle is 60 across and spans x = 20 to 79. The probes at 5 and 95 lie beside
  // it, and (21, 1) lies within the square around it but outside the curve.
  EXPECT_EQ(PixelAt(img, 50, 30), "#00ff00");
  EXPECT_EQ(PixelAt(img, 5, 30), "#ffffff");
  EXPECT_EQ(PixelAt(img, 95, 30), "#ffffff");
  EXPECT_EQ(PixelAt(img, 21, 1), "#ffffff");

  shape->SetShape(TShapeType::stSquare);
  img = Shot(form);
  // The side is the shorter one, 60, and (100 - 60) / 2 = 20, so columns 20 to 79 are filled. The
  // probes sit on both sides of each edge.
  EXPECT_EQ(PixelAt(img, 20, 0), "#00ff00");
  EXPECT_EQ(PixelAt(img, 79, 59), "#00ff00");
  EXPECT_EQ(PixelAt(img, 19, 30), "#ffffff");
  EXPECT_EQ(PixelAt(img, 80, 30), "#ffffff");
}

TEST_F(GraphicControlsTest, ABevelDrawsItsEdgesInShadowAndHighlightByItsStyle) {
  auto* bevel = new TBevel(&form);
  bevel->SetParent(&form);
  bevel->SetBounds(0, 0, 40, 30);
  const std::string shadow = C(clBtnShadow), light = C(clBtnHighlight), none = "#ffffff";
  // With equal colours the cases below could not tell a lowered bevel from a raised one.
  ASSERT_NE(shadow, light);
  struct Case {
    TBevelShape shape;
    TBevelStyle style;
    QPoint a, b;  // two probes
    std::string atA, atB;
  };
  // The bevel is 40 by 30, so its last column is 39 and its last row 29. Lowered puts shadow at
  // the top left and highlight at the bottom right, and raised swaps them. A line is two pixels
  // thick: the bottom one takes rows 28 and 29. The second bsTopLine row probes away from the line
  // to show that the other edges stay empty.
  const Case cases[] = {
      {TBevelShape::bsBox, TBevelStyle::bsLowered, {0, 0}, {39, 29}, shadow, light},
      {TBevelShape::bsBox, TBevelStyle::bsRaised, {0, 0}, {39, 29}, light, shadow},
      {TBevelShape::bsTopLine, TBevelStyle::bsLowered, {20, 0}, {20, 1}, shadow, light},
      {TBevelShape::bsBottomLine, TBevelStyle::bsRaised, {20, 28}, {20, 29}, light, shadow},
      {TBevelShape::bsLeftLine, TBevelStyle::bsLowered, {0, 15}, {1, 15}, shadow, light},
      {TBevelShape::bsRightLine, TBevelStyle::bsLowered, {38, 15}, {39, 15}, shadow, light},
      {TBevelShape::bsTopLine, TBevelStyle::bsLowered, {20, 29}, {0, 15}, none, none},
      {TBevelShape::bsSpacer, TBevelStyle::bsLowered, {0, 0}, {39, 29}, none, none},
  };
  for (const auto& c : cases) {
    // Puts both values into one number for the failure message: the units are the style, and what
    // stands above them is the shape.
    SCOPED_TRACE(static_cast<int>(c.shape) * 10 + static_cast<int>(c.style));
    bevel->SetShape(c.shape);
    bevel->SetStyle(c.style);
    const QImage img = Shot(form);
    EXPECT_EQ(PixelAt(img, c.a.x(), c.a.y()), c.atA);
    EXPECT_EQ(PixelAt(img, c.b.x(), c.b.y()), c.atB);
  }
}

TEST_F(GraphicControlsTest, APanelPaintsItsColourBevelsAndCentredCaption) {
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 120, 40);
  panel->SetColor(clYellow);
  panel->SetBevelOuter(TPanelBevel::bvRaised);
  panel->SetBevelInner(TPanelBevel::bvLowered);
  panel->SetBevelWidth(2);
  QImage img = Shot(*panel);
  const std::string shadow = C(clBtnShadow), light = C(clBtnHighlight);
  // At width 2 the outer bevel takes pixels 0 and 1, the inner one 2 and 3, and the panel's colour
  // starts at 4. Counted from the far side, 119 and 118 are outer, 117 and 116 inner. The inner
  // bevel is lowered, so its light and shadow lie the other way round from the raised outer one.
  EXPECT_EQ(PixelAt(img, 0, 0), light);
  EXPECT_EQ(PixelAt(img, 1, 1), light);
  EXPECT_EQ(PixelAt(img, 119, 39), shadow);
  EXPECT_EQ(PixelAt(img, 2, 2), shadow);  // the inner bevel starts where the outer ends
  EXPECT_EQ(PixelAt(img, 116, 36), light);
  EXPECT_EQ(PixelAt(img, 4, 4), "#ffff00");

  panel->SetBevelOuter(TPanelBevel::bvNone);
  panel->SetBevelInner(TPanelBevel::bvNone);
  panel->SetFont(FontSpec{"DejaVu Sans", 12, 0, clBlack});
  panel->SetCaption("MMMM");
  img = Shot(*panel);
  EXPECT_EQ(PixelAt(img, 0, 0), "#ffff00");
  // Both start outside the 120 columns, so the first dark pixel found sets the two of them.
  // darkRight still at -1 means that no text was painted.
  int darkLeft = 999, darkRight = -1;
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (qGray(img.pixel(x, y)) < 100) {
        darkLeft = std::min(darkLeft, x);
        darkRight = std::max(darkRight, x);
      }
  ASSERT_GE(darkRight, 0) << "no caption painted";
  // The free room is darkLeft columns on the left and 119 - darkRight on the right; text from 40
  // to 79 would leave 40 on each side. Two pixels of slack allow for the blank space that belongs
  // to the letters themselves.
  EXPECT_NEAR(darkLeft, 119 - darkRight, 2);  // as much room on both sides
}

// Makes a picture of one colour with a single odd pixel. Passing the same colour twice gives a
// plain one, for tests that look at placement alone.
Bitmap Picture(int w, int h, QRgb fill, QRgb corner) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  image.setPixel(0, h - 1, corner);  // the bottom-left pixel is the colour key
  return Bitmap(image, TPixelFormat::pf24bit);
}

TEST_F(GraphicControlsTest, APictureIsPlacedByCenterStretchProportionalAndAutoSize) {
  auto* image = new tImage2(&form);
  image->SetParent(&form);
  image->SetBounds(0, 0, 100, 50);
  image->SetPicture(Picture(20, 10, qRgb(255, 0, 0), qRgb(255, 0, 0)));
  struct Case {
    bool center, stretch, proportional;
    TRect dest;
  };
  // The picture is 20 by 10 in a control of 100 by 50, and right and bottom are exclusive.
  // Centred, it starts at (100 - 20) / 2 = 40 and (50 - 10) / 2 = 20. Both have the shape 2:1, so
  // stretching gives the same result with and without proportional; the tall control below tells
  // them apart.
  const Case cases[] = {
      {false, false, false, {0, 0, 20, 10}},
      {true, false, false, {40, 20, 60, 30}},
      {false, true, false, {0, 0, 100, 50}},
      {false, true, true, {0, 0, 100, 50}},
      {false, false, true, {0, 0, 20, 10}},  // proportional alone never enlarges
  };
  for (const auto& c : cases) {
    image->SetCenter(c.center);
    image->SetStretch(c.stretch);
    image->SetProportional(c.proportional);
    EXPECT_EQ(image->DestRect(), c.dest) << c.center << c.stretch << c.proportional;
  }
  // A tall control: the stretched picture keeps its shape and is centred.
  image->SetBounds(0, 0, 40, 100);
  image->SetCenter(true);
  image->SetStretch(true);
  image->SetProportional(true);
  // The width limits the scale: 40 / 20 = 2 makes the picture 40 by 20, and (100 - 20) / 2 = 40 is
  // its top. The probes below take y = 50 inside it and y = 30 in the empty band above.
  EXPECT_EQ(image->DestRect(), (TRect{0, 40, 40, 60}));
  const QImage img = Shot(form);
  EXPECT_EQ(PixelAt(img, 20, 50), "#ff0000");
  EXPECT_EQ(PixelAt(img, 20, 30), "#ffffff");

  image->SetAutoSize(true);
  // The control takes the picture's own 20 by 10 although stretch is still on.
  EXPECT_EQ(image->Width(), 20);
  EXPECT_EQ(image->Height(), 10);
}

TEST_F(GraphicControlsTest, ATransparentPictureLetsItsKeyColourShowThroughAndClicksReportItsCommand) {
  auto* image = new tImage2(&form);
  image->SetName("Logo");
  image->SetParent(&form);
  image->SetBounds(10, 10, 30, 30);
  image->SetPicture(Picture(30, 30, qRgb(0, 0, 255), qRgb(0, 255, 0)));
  image->ImageListName = "Icons";
  QImage img = Shot(form);
  // The control starts at (10, 10) and is 30 high, so (10, 39) is the bottom-left pixel of the
  // picture, the one with the key colour. It is visible as long as the picture is not transparent.
  EXPECT_EQ(PixelAt(img, 10, 39), "#00ff00");
  image->SetTransparent(true);
  img = Shot(form);
  EXPECT_EQ(PixelAt(img, 10, 39), "#ffffff");
  EXPECT_EQ(PixelAt(img, 20, 20), "#0000ff");
  // Setting a new picture keeps the transparent switch, as the skin sets it before or after the picture.
  image->SetPicture(Picture(30, 30, qRgb(0, 0, 255), qRgb(0, 255, 0)));
  EXPECT_TRUE(image->Transparent());

  CommandLog log;
  image->OnClick = log.OnClick();
  image->OnDblClick = log.Fixed("DblClick");
  image->SetCommand("WEB:home");
  testsupport::Click(image, {5, 5});
  testsupport::DoubleClick(image, {5, 5});
  // The first entry comes from the single click and the other two from the double click, whose
  // first press counts as a click too. The command has a colon of its own, which the log passes on
  // unchanged.
  EXPECT_EQ(log.Take(), (Log{"Logo:WEB:home", "Logo:WEB:home", "Logo:DblClick"}));
}

}  // namespace
