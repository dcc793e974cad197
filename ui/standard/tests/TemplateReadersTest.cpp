// The list box's row templates read the picture and shape controls made by class name.
#include <gtest/gtest.h>

#include <QImage>

#include "testsupport/UiHarness.h"
#include "ui/core/Form.h"
#include "ui/listbox/TemplateParts.h"
#include "ui/standard/ClassRegistry.h"
#include "ui/standard/Image.h"
#include "ui/standard/Panel.h"
#include "ui/standard/Shapes.h"

namespace {

using namespace ui;

// Makes controls through the class registry, sets them up and checks that TemplateParts reads the
// same values back out of them. The picture is compared with what the control itself reports, the
// shape through a table of style pairs, and at the end each reader is given controls of the wrong
// kind.
TEST(TemplateReaders, PictureAndShapeControlsMadeByClassNameAreReadForTemplates) {
  Form form(nullptr);
  auto* image = dynamic_cast<tImage2*>(CreateComponent("tImage2", &form));
  auto* shape = dynamic_cast<TShape*>(CreateComponent("TShape", &form));
  auto* panel = dynamic_cast<TPanel*>(CreateComponent("TPanel", &form));
  // A cast gives null when the registry made another class or nothing, and the test stops here
  // before using it.
  ASSERT_TRUE(image && shape && panel);

  QImage pixels(4, 2, QImage::Format_RGB32);
  pixels.fill(qRgb(10, 20, 30));
  image->SetBounds(0, 0, 20, 10);
  image->SetPicture(Bitmap(pixels, TPixelFormat::pf24bit));
  image->SetCenter(true);
  image->ImageListName = "Icons";
  TemplateImage read;
  ASSERT_TRUE(TemplateParts::ReadImage(*image, read));
  EXPECT_EQ(read.ImageListName, "Icons");
  EXPECT_TRUE(read.Center);
  // QImage compares by size and pixel content, so the reader may hand back a copy.
  EXPECT_EQ(read.Picture.Image(), image->Picture().Image());
  EXPECT_EQ(read.DestRect, image->DestRect());

  // Styles the canvas lacks draw as the nearest it has: hatches fill solid, inside-frame lines are solid.
  const struct {
    TShapeBrushStyle brush;
    TShapePenStyle pen;
    BrushStyle canvasBrush;
    PenStyle canvasPen;
  } styles[] = {
      {TShapeBrushStyle::bsSolid, TShapePenStyle::psDash, BrushStyle::Solid, PenStyle::Dash},
      {TShapeBrushStyle::bsClear, TShapePenStyle::psClear, BrushStyle::Clear, PenStyle::Clear},
      {TShapeBrushStyle::bsDiagCross, TShapePenStyle::psInsideFrame, BrushStyle::Solid, PenStyle::Solid},
      {TShapeBrushStyle::bsHorizontal, TShapePenStyle::psAlternate, BrushStyle::Solid, PenStyle::Dot},
  };
  // Colour and pen width stay the same in each row and must come through unchanged; only the
  // styles are mapped. The enum value printed on failure tells which row it was.
  for (const auto& s : styles) {
    shape->SetBrush(TShapeBrush{s.brush, clRed});
    shape->SetPen(TShapePen{s.pen, 3, clBlue});
    TemplateShape out;
    ASSERT_TRUE(TemplateParts::ReadShape(*shape, out));
    EXPECT_EQ(out.Brush.Style, s.canvasBrush) << static_cast<int>(s.brush);
    EXPECT_EQ(out.Brush.Color, clRed);
    EXPECT_EQ(out.Pen.Style, s.canvasPen) << static_cast<int>(s.pen);
    EXPECT_EQ(out.Pen.Width, 3);
    EXPECT_EQ(out.Pen.Color, clBlue);
  }

  // Other controls are neither.
  TemplateImage noImage;
  TemplateShape noShape;
  // A reader answers false for a foreign control, and the picture and shape readers also refuse
  // each other's controls.
  EXPECT_FALSE(TemplateParts::ReadImage(*panel, noImage));
  EXPECT_FALSE(TemplateParts::ReadShape(*panel, noShape));
  EXPECT_FALSE(TemplateParts::ReadShape(*image, noShape));
  EXPECT_FALSE(TemplateParts::ReadImage(*shape, noImage));
}

}  // namespace
