#pragma once
// What the list box reads of the picture and shape controls in its row templates. Labels it knows itself; the
// picture control (with its image-list name) and the shape control belong to the standard controls, which hand
// their properties over through these readers, set once at start-up.
#include <functional>
#include <string>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/graphics/Bitmap.h"

namespace ui {

struct TemplateImage {
  // The image list the skin names for the picture (empty: none).
  std::string ImageListName;
  bool Center = false;
  Bitmap Picture;
  // Where the picture is drawn in the control's own coordinates (stretched, proportional or centred).
  TRect DestRect;
};

struct TemplateShape {
  ui::Pen Pen;
  ui::Brush Brush;
};

// True and fills `out` when the control is a picture (a shape) control.
using TemplateImageReader = std::function<bool(const Control& control, TemplateImage& out)>;
using TemplateShapeReader = std::function<bool(const Control& control, TemplateShape& out)>;

struct TemplateParts {
  static TemplateImageReader ImageReader;
  static TemplateShapeReader ShapeReader;
  static bool ReadImage(const Control& c, TemplateImage& out) { return ImageReader && ImageReader(c, out); }
  static bool ReadShape(const Control& c, TemplateShape& out) { return ShapeReader && ShapeReader(c, out); }
};

}  // namespace ui
