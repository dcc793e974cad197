#pragma once
// Windowless decoration controls: TShape draws a rectangle, square, rounded rectangle or square, ellipse or circle
// with a brush and a pen; TBevel draws a sunken or raised box, frame or single edge line. The enumerations keep
// the ordinals the skins write.
#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"

namespace ui {

enum class TShapeBrushStyle {
  bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross
};
enum class TShapePenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame, psUserStyle,
                            psAlternate };
enum class TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

struct TShapeBrush {
  TShapeBrushStyle Style = TShapeBrushStyle::bsSolid;
  TColor Color = clWhite;
};
struct TShapePen {
  TShapePenStyle Style = TShapePenStyle::psSolid;
  int Width = 1;
  TColor Color = clBlack;
};

class TShape : public Control {
 public:
  explicit TShape(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType shape);
  const TShapeBrush& Brush() const { return brush_; }
  void SetBrush(const TShapeBrush& brush);
  const TShapePen& Pen() const { return pen_; }
  void SetPen(const TShapePen& pen);

 protected:
  void Paint(Canvas& canvas) override;

 private:
  TShapeType shape_ = TShapeType::stRectangle;
  TShapeBrush brush_;
  TShapePen pen_;
};

enum class TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum class TBevelStyle { bsLowered, bsRaised };

class TBevel : public Control {
 public:
  explicit TBevel(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape shape);
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle style);

 protected:
  void Paint(Canvas& canvas) override;

 private:
  TBevelShape shape_ = TBevelShape::bsBox;
  TBevelStyle style_ = TBevelStyle::bsLowered;
};

// A raised or lowered 3D frame of `width` pixels just inside `r`, which shrinks by it.
void Frame3D(Canvas& canvas, TRect& r, TColor topLeft, TColor bottomRight, int width);

}  // namespace ui
