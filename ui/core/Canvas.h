#pragma once
// A drawing surface with the state and coordinate rules the controls are written for: a pen, a brush and a font
// that stay set between calls, a current pen position, lines that leave out their end point, rectangles that cover
// Left..Right-1 and Top..Bottom-1, text placed by its top-left corner with the brush behind it unless the brush is
// clear. Drawing is never antialiased, so the pixels are the ones asked for.
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/Colors.h"
#include "ui/core/Fonts.h"

namespace ui {

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
  static TRect From(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
  bool operator==(const TRect&) const = default;
};

enum class PenStyle { Solid, Dash, Dot, DashDot, DashDotDot, Clear };
enum class BrushStyle { Solid, Clear };

struct Pen {
  TColor Color = clBlack;
  int Width = 1;
  PenStyle Style = PenStyle::Solid;
};

struct Brush {
  TColor Color = clWhite;
  BrushStyle Style = BrushStyle::Solid;
};

// Text layout flags, by the values the forms pass.
enum DrawTextFlags : unsigned {
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_EXPANDTABS = 0x40,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_NOPREFIX = 0x800,
  DT_END_ELLIPSIS = 0x8000,
};

class Canvas {
 public:
  // Draws through a painter someone else owns (a paint event).
  explicit Canvas(QPainter& painter);
  // Draws into an image; the painter lives as long as the canvas.
  explicit Canvas(QImage& image);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  ui::Pen Pen;
  ui::Brush Brush;
  FontSpec Font;

  QPoint PenPos() const { return penPos_; }
  void MoveTo(int x, int y) { penPos_ = QPoint(x, y); }
  // From the pen position to (x, y), leaving (x, y) itself undrawn; the pen position moves there.
  void LineTo(int x, int y);
  // Lines through the points, each leaving out its end point.
  void Polyline(const std::vector<QPoint>& points);
  // Brush inside, pen outline; covers Left..Right-1, Top..Bottom-1.
  void Rectangle(const TRect& r);
  void Rectangle(int left, int top, int right, int bottom) { Rectangle(TRect{left, top, right, bottom}); }
  // Brush only, over Left..Right-1, Top..Bottom-1 (a clear brush fills nothing).
  void FillRect(const TRect& r);
  // A one-pixel frame in the brush colour.
  void FrameRect(const TRect& r);
  void Ellipse(const TRect& r);
  void Polygon(const std::vector<QPoint>& points);
  void SetPixel(int x, int y, TColor color);
  TColor Pixel(int x, int y) const;  // only for image canvases; clNone elsewhere

  // Text with its top-left corner at (x, y); the pen position moves to the end of the text.
  void TextOut(int x, int y, const std::string& text);
  // Fills `r` with the brush (unless clear) and draws the text at (x, y), clipped to `r`.
  void TextRect(const TRect& r, int x, int y, const std::string& text);
  // Lays out text in `r` by the DT_ flags and returns the height of the text. With DT_CALCRECT nothing is drawn
  // and `r` is widened or heightened to the text's extent.
  int DrawText(const std::string& text, TRect& r, unsigned flags);
  int TextWidth(const std::string& text) const;
  int TextHeight(const std::string& text) const;

  void Draw(int x, int y, const QImage& image);
  void StretchDraw(const TRect& r, const QImage& image);

  QPainter& Painter() { return *painter_; }

 private:
  void ApplyPen();
  void ApplyBrush();
  void ApplyFont();
  QColor Color(TColor c) const;

  std::unique_ptr<QPainter> own_;
  QPainter* painter_;
  QImage* image_ = nullptr;
  QPoint penPos_;
};

}  // namespace ui
