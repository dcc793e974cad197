/*
 * Draws the decoration controls and maps their looks to and from skins. TShape turns its own brush
 * and pen into Qt's and paints one figure centred in or filling its bounds. TBevel picks a light
 * and a dark colour from its style and draws pairs of lines or frames with them. Frame3D is the
 * shared edge routine, which TPanel also uses and which reports the remaining inner area through
 * its rectangle. Skin reading and writing must agree on what an omitted element or attribute
 * means.
 */
#include "ui/standard/Shapes.h"

#include <algorithm>

namespace ui {

namespace {

Qt::BrushStyle QtBrushStyle(TShapeBrushStyle s) {
  switch (s) {
    case TShapeBrushStyle::bsSolid: return Qt::SolidPattern;
    case TShapeBrushStyle::bsClear: return Qt::NoBrush;
    case TShapeBrushStyle::bsHorizontal: return Qt::HorPattern;
    case TShapeBrushStyle::bsVertical: return Qt::VerPattern;
    case TShapeBrushStyle::bsFDiagonal: return Qt::FDiagPattern;
    case TShapeBrushStyle::bsBDiagonal: return Qt::BDiagPattern;
    case TShapeBrushStyle::bsCross: return Qt::CrossPattern;
    case TShapeBrushStyle::bsDiagCross: return Qt::DiagCrossPattern;
  }
  // Reached only by a value outside the enumeration, which is painted solid.
  return Qt::SolidPattern;
}

Qt::PenStyle QtPenStyle(TShapePenStyle s) {
  switch (s) {
    case TShapePenStyle::psDash: return Qt::DashLine;
    case TShapePenStyle::psDot:
    // Qt has no alternating pen style, so psAlternate is drawn dotted.
    case TShapePenStyle::psAlternate: return Qt::DotLine;
    case TShapePenStyle::psDashDot: return Qt::DashDotLine;
    case TShapePenStyle::psDashDotDot: return Qt::DashDotDotLine;
    case TShapePenStyle::psClear: return Qt::NoPen;
    // Covers psInsideFrame and psUserStyle as well as psSolid.
    default: return Qt::SolidLine;
  }
}

}  // namespace

TShape::TShape(Component* owner) : Control(owner, /*graphic=*/true) { SetBounds(0, 0, 65, 65); }

void TShape::SetShape(TShapeType shape) {
  shape_ = shape;
  update();
}

void TShape::SetBrush(const TShapeBrush& brush) {
  brush_ = brush;
  update();
}

void TShape::SetPen(const TShapePen& pen) {
  pen_ = pen;
  update();
}

void TShape::Paint(Canvas& canvas) {
  QPainter& p = canvas.Painter();
  // The painter belongs to the canvas, so its hints, pen and brush are put back at the end.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  // An invisible pen takes no room, and the figure then fills the whole bounds. A visible one
  // counts as at least 1 pixel.
  const int pw = pen_.Style == TShapePenStyle::psClear ? 0 : std::max(1, pen_.Width);
  QPen pen(pen_.Style == TShapePenStyle::psClear ? QColor() : ToQColor(pen_.Color), pw, QtPenStyle(pen_.Style));
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen_.Style == TShapePenStyle::psClear ? QPen(Qt::NoPen) : pen);
  p.setBrush(QBrush(ToQColor(brush_.Color), QtBrushStyle(brush_.Style)));
  // The outline lies inside the bounds: its centre line runs half the pen width in from each edge.
  const double inset = pw / 2.0;
  // For a 65 by 65 control with a pen of 3, the rectangle starts at 1.5 and is 62 wide, so the
  // stroke covers exactly 0 to 65.
  double x = inset, y = inset, w = Width() - pw, h = Height() - pw;
  if (shape_ == TShapeType::stSquare || shape_ == TShapeType::stRoundSquare || shape_ == TShapeType::stCircle) {
    // The equal-sided figures use the shorter side and are centred along the longer one. At 100 by
    // 60 with a pen of 1, side is 59 and x becomes 0.5 + 20 = 20.5.
    const double side = std::min(w, h);
    x += (w - side) / 2;
    y += (h - side) / 2;
    w = h = side;
  }
  // A control smaller than its pen would otherwise give a negative size.
  const QRectF r(x, y, std::max(0.0, w), std::max(0.0, h));
  switch (shape_) {
    case TShapeType::stRectangle:
    case TShapeType::stSquare: p.drawRect(r); break;
    case TShapeType::stRoundRect:
    case TShapeType::stRoundSquare: {
      // The corner radius follows the shorter side: 64 by 64 gives 8.
      const double radius = std::min(w, h) / 8;
      p.drawRoundedRect(r, radius, radius);
      break;
    }
    case TShapeType::stEllipse:
    case TShapeType::stCircle: p.drawEllipse(r); break;
  }
  p.restore();
}

void Frame3D(Canvas& canvas, TRect& r, TColor topLeft, TColor bottomRight, int width) {
  // Each pass draws a one-pixel ring and moves r inwards by one, so {0, 0, 10, 10} with width 2
  // ends as {2, 2, 8, 8}. The loop stops early once nothing is left inside.
  for (int i = 0; i < width && r.Width() > 0 && r.Height() > 0; ++i) {
    canvas.Pen = {topLeft, 1, PenStyle::Solid};
    canvas.MoveTo(r.Left, r.Bottom - 1);
    canvas.LineTo(r.Left, r.Top);
    canvas.LineTo(r.Right - 1, r.Top);
    // The path goes on from the top right corner, and only the colour changes for the right and
    // bottom edges.
    canvas.Pen.Color = bottomRight;
    canvas.LineTo(r.Right - 1, r.Bottom - 1);
    canvas.LineTo(r.Left - 1, r.Bottom - 1);
    r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
  }
}

TBevel::TBevel(Component* owner) : Control(owner, /*graphic=*/true) { SetBounds(0, 0, 50, 50); }

void TBevel::SetShape(TBevelShape shape) {
  shape_ = shape;
  update();
}

void TBevel::SetStyle(TBevelStyle style) {
  style_ = style;
  update();
}

void TBevel::Paint(Canvas& canvas) {
  // The first colour is used for the upper or left line, the second for its neighbour. Swapping
  // shadow and highlight is all that separates lowered from raised.
  const TColor first = style_ == TBevelStyle::bsLowered ? clBtnShadow : clBtnHighlight;
  const TColor second = style_ == TBevelStyle::bsLowered ? clBtnHighlight : clBtnShadow;
  const int w = Width(), h = Height();
  auto line = [&](TColor c, int x1, int y1, int x2, int y2) {
    canvas.Pen = {c, 1, PenStyle::Solid};
    canvas.MoveTo(x1, y1);
    canvas.LineTo(x2, y2);
  };
  switch (shape_) {
    case TBevelShape::bsBox: {
      TRect r{0, 0, w, h};
      Frame3D(canvas, r, first, second, 1);
      break;
    }
    case TBevelShape::bsFrame: {
      // Two nested boxes: an etched (lowered) or embossed (raised) frame.
      TRect outer{0, 0, w - 1, h - 1};
      Frame3D(canvas, outer, first, first, 1);
      TRect inner{1, 1, w, h};
      Frame3D(canvas, inner, second, second, 1);
      break;
    }
    case TBevelShape::bsTopLine:
      line(first, 0, 0, w, 0);
      line(second, 0, 1, w, 1);
      break;
    case TBevelShape::bsBottomLine:
      // The pair occupies the last two rows, so both lines stay within the control.
      line(first, 0, h - 2, w, h - 2);
      line(second, 0, h - 1, w, h - 1);
      break;
    case TBevelShape::bsLeftLine:
      line(first, 0, 0, 0, h);
      line(second, 1, 0, 1, h);
      break;
    case TBevelShape::bsRightLine:
      line(first, w - 2, 0, w - 2, h);
      line(second, w - 1, 0, w - 1, h);
      break;
    case TBevelShape::bsSpacer: break;
  }
}

std::vector<SkinProperty> TShape::SkinProperties() {
  using namespace skinprop;
  // The brush and the pen as "brush" and "pen" children, each left out when clear; their style is written when
  // not solid, the pen's width when not 1.
  SkinProperty brush;
  brush.name = "brush";
  brush.type = SkinProperty::Type::Group;
  brush.read = [](Component& c, SkinIn& in) {
    auto& shape = As<TShape>(c);
    TShapeBrush b = shape.Brush();
    // Clear is assumed until a child is found, because write leaves the child out for a clear
    // brush.
    b.Style = TShapeBrushStyle::bsClear;
    if (const std::unique_ptr<SkinIn> node = in.Child("brush")) {
      // The fallback 0 is bsSolid, the one style that write omits; 8 is the number of brush
      // styles.
      b.Style = static_cast<TShapeBrushStyle>(node->Enum("style", 0, 8));
      b.Color = node->Color("color", b.Color);
    }
    shape.SetBrush(b);
  };
  brush.write = [](const Component& c, SkinOut& out) {
    const TShapeBrush& b = As<TShape>(c).Brush();
    if (b.Style == TShapeBrushStyle::bsClear) return;
    const std::unique_ptr<SkinOut> node = out.Child("brush");
    if (b.Style != TShapeBrushStyle::bsSolid) node->Int("style", static_cast<int>(b.Style));
    node->Color("color", b.Color);
  };
  brush.copy = [](const Component& from, Component& to, SkinCopy&) {
    As<TShape>(to).SetBrush(As<TShape>(from).Brush());
  };
  brush.sample = [](Component& c) { As<TShape>(c).SetBrush({TShapeBrushStyle::bsCross, 0x00102030}); };
  SkinProperty pen;
  pen.name = "pen";
  pen.type = SkinProperty::Type::Group;
  pen.read = [](Component& c, SkinIn& in) {
    auto& shape = As<TShape>(c);
    TShapePen p = shape.Pen();
    p.Style = TShapePenStyle::psClear;
    if (const std::unique_ptr<SkinIn> node = in.Child("pen")) {
      // The fallbacks, style 0 (psSolid) and width 1, are the same values that write leaves out,
      // so an omitted attribute reads back unchanged.
      p.Style = static_cast<TShapePenStyle>(node->Enum("style", 0, 9));
      p.Width = node->Int("width", 1);
      p.Color = node->Color("color", p.Color);
    }
    shape.SetPen(p);
  };
  pen.write = [](const Component& c, SkinOut& out) {
    const TShapePen& p = As<TShape>(c).Pen();
    if (p.Style == TShapePenStyle::psClear) return;
    const std::unique_ptr<SkinOut> node = out.Child("pen");
    if (p.Style != TShapePenStyle::psSolid) node->Int("style", static_cast<int>(p.Style));
    if (p.Width != 1) node->Int("width", p.Width);
    node->Color("color", p.Color);
  };
  pen.copy = [](const Component& from, Component& to, SkinCopy&) {
    As<TShape>(to).SetPen(As<TShape>(from).Pen());
  };
  pen.sample = [](Component& c) { As<TShape>(c).SetPen({TShapePenStyle::psDot, 3, 0x00405060}); };
  // A copy keeps the shape's own look.
  return {
      NotCopied(Enum<TShape, TShapeType>("type", &TShape::Shape, &TShape::SetShape, 6, TShapeType::stRectangle)),
      NotCopied(brush),
      NotCopied(pen),
  };
}

// "Shape" and "Style", the spelling the reader takes first; older skins wrote them in lower case.
std::vector<SkinProperty> TBevel::SkinProperties() {
  using namespace skinprop;
  SkinProperty shape =
      Enum<TBevel, TBevelShape>("Shape", &TBevel::Shape, &TBevel::SetShape, 7, TBevelShape::bsTopLine);
  // Replaces the reader made by Enum so that either spelling is accepted. With neither present the
  // result is ordinal 2, bsTopLine, whereas a newly constructed TBevel is a bsBox.
  shape.read = [](Component& c, SkinIn& in) {
    As<TBevel>(c).SetShape(static_cast<TBevelShape>(in.Enum(in.Has("Shape") ? "Shape" : "shape", 2, 7)));
  };
  SkinProperty style =
      Enum<TBevel, TBevelStyle>("Style", &TBevel::Style, &TBevel::SetStyle, 2, TBevelStyle::bsLowered);
  // Works like the reader for the shape, with 0, bsLowered, as the fallback.
  style.read = [](Component& c, SkinIn& in) {
    As<TBevel>(c).SetStyle(static_cast<TBevelStyle>(in.Enum(in.Has("Style") ? "Style" : "style", 0, 2)));
  };
  // A copy keeps the bevel's own look.
  return {NotCopied(shape), NotCopied(style)};
}

}  // namespace ui
