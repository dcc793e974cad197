/*
 * Lets the row templates read picture and shape controls through two hooks of TemplateParts. Once
 * InstallStandardTemplateReaders has set them, ReadTemplateImage and ReadTemplateShape each test
 * the real class of the control they are given. On a control of another class they return false
 * and leave out untouched; otherwise they copy what is needed to draw it into out.
 */
#include "ui/standard/TemplateReaders.h"

#include "ui/listbox/TemplateParts.h"
#include "ui/standard/Image.h"
#include "ui/standard/Shapes.h"

namespace ui {

namespace {

// The canvas knows fewer line styles than the shape: inside-frame and user lines draw solid, alternate dotted.
PenStyle CanvasPenStyle(TShapePenStyle s) {
  switch (s) {
    case TShapePenStyle::psDash: return PenStyle::Dash;
    case TShapePenStyle::psDot:
    case TShapePenStyle::psAlternate: return PenStyle::Dot;
    case TShapePenStyle::psDashDot: return PenStyle::DashDot;
    case TShapePenStyle::psDashDotDot: return PenStyle::DashDotDot;
    case TShapePenStyle::psClear: return PenStyle::Clear;
    default: return PenStyle::Solid;
  }
}

bool ReadTemplateImage(const Control& control, TemplateImage& out) {
  const auto* image = dynamic_cast<const TImage*>(&control);
  if (image == nullptr) return false;
  // A plain TImage has no list name, so the field is then set to an empty string. Without that, a
  // TemplateImage used for a second control would keep the name read from the first.
  const auto* image2 = dynamic_cast<const tImage2*>(image);
  out.ImageListName = image2 != nullptr ? image2->ImageListName : std::string();
  out.Center = image->Center();
  out.Picture = image->Picture();
  out.DestRect = image->DestRect();
  return true;
}

// Hatched brushes fill solid in a row.
bool ReadTemplateShape(const Control& control, TemplateShape& out) {
  const auto* shape = dynamic_cast<const TShape*>(&control);
  if (shape == nullptr) return false;
  out.Pen = Pen{shape->Pen().Color, shape->Pen().Width, CanvasPenStyle(shape->Pen().Style)};
  out.Brush = Brush{shape->Brush().Color,
                    shape->Brush().Style == TShapeBrushStyle::bsClear ? BrushStyle::Clear : BrushStyle::Solid};
  return true;
}

}  // namespace

void InstallStandardTemplateReaders() {
  TemplateParts::ImageReader = ReadTemplateImage;
  TemplateParts::ShapeReader = ReadTemplateShape;
}

}  // namespace ui
