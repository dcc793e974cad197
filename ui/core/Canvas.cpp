/*
 * Draws through a QPainter with pen, brush and font settings that callers may change between
 * calls. Each drawing call therefore copies the settings it needs to the painter just before use
 * and relies on nothing an earlier call left there. Only the pen position carries over: LineTo
 * starts from it, and LineTo and TextOut move it. For lines, shapes and fills, a colour that
 * converts to an invalid QColor means that part is not drawn. Rectangles exclude their right and
 * bottom edges, which is why outlines are drawn one pixel smaller.
 */
#include "ui/core/Canvas.h"

#include <QFontMetrics>
#include <QStringList>
#include <algorithm>
#include <cstdlib>

namespace ui {

namespace {

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The lines of a text broken at CR LF, CR or LF (empty lines kept), without a pattern to compile at every measure.
QStringList CanvasTextLines(const QString& text) {
  // An empty text still gives one empty line, so the list is never empty. "a\r\nb\n" gives "a",
  // "b" and "": the CR ends "a" and skips its LF, and the last LF leaves an empty tail.
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  lines.append(text.mid(start));
  return lines;
}

Qt::PenStyle QtPenStyle(PenStyle s) {
  switch (s) {
    case PenStyle::Dash: return Qt::DashLine;
    case PenStyle::Dot: return Qt::DotLine;
    case PenStyle::DashDot: return Qt::DashDotLine;
    case PenStyle::DashDotDot: return Qt::DashDotDotLine;
    case PenStyle::Clear: return Qt::NoPen;
    default: return Qt::SolidLine;
  }
}

// DT_CENTER wins over DT_RIGHT. The vertical flags count only with DT_SINGLELINE; other text
// starts at the top, and only there can DT_WORDBREAK apply.
int QtTextFlags(unsigned flags) {
  int q = 0;
  if (flags & DT_CENTER)
    q |= Qt::AlignHCenter;
  else if (flags & DT_RIGHT)
    q |= Qt::AlignRight;
  else
    q |= Qt::AlignLeft;
  if (flags & DT_SINGLELINE) {
    q |= Qt::TextSingleLine;
    if (flags & DT_VCENTER)
      q |= Qt::AlignVCenter;
    else if (flags & DT_BOTTOM)
      q |= Qt::AlignBottom;
    else
      q |= Qt::AlignTop;
  } else {
    q |= Qt::AlignTop;
    if (flags & DT_WORDBREAK) q |= Qt::TextWordWrap;
  }
  if (flags & DT_EXPANDTABS) q |= Qt::TextExpandTabs;
  if (!(flags & DT_NOPREFIX)) q |= Qt::TextShowMnemonic;
  if (flags & DT_NOCLIP) q |= Qt::TextDontClip;
  return q;
}

// The text as shown with mnemonics: "&" marks the next character and is dropped, "&&" shows one "&".
QString StripMnemonic(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    // Stepping over the marker copies whatever follows it, even another "&": "a&&b&c" becomes
    // "a&bc". A lone "&" at the end is dropped.
    if (s[i] == u'&' && i + 1 < s.size()) ++i;
    else if (s[i] == u'&') continue;
    out += s[i];
  }
  return out;
}

}  // namespace

Canvas::Canvas(QPainter& painter) : painter_(&painter) { painter_->setRenderHint(QPainter::Antialiasing, false); }

// Members initialise in declaration order, so own_ must be declared before painter_, which takes
// its pointer. The image is not owned and must outlive the canvas; image_ is kept so that Pixel
// can read it back.
Canvas::Canvas(QImage& image) : own_(std::make_unique<QPainter>(&image)), painter_(own_.get()), image_(&image) {
  painter_->setRenderHint(QPainter::Antialiasing, false);
}

Canvas::~Canvas() = default;

QColor Canvas::Color(TColor c) const { return ToQColor(c); }

void Canvas::ApplyPen() {
  QColor color = Color(Pen.Color);
  if (!color.isValid() || Pen.Style == PenStyle::Clear) {
    painter_->setPen(Qt::NoPen);
    return;
  }
  // Width 0 is Qt's cosmetic pen, one device pixel wide whatever the painter's transform, so
  // widths up to 1 use it.
  QPen pen(color, Pen.Width <= 1 ? 0 : Pen.Width, QtPenStyle(Pen.Style), Qt::SquareCap, Qt::MiterJoin);
  painter_->setPen(pen);
}

void Canvas::ApplyBrush() {
  QColor color = Color(Brush.Color);
  if (Brush.Style == BrushStyle::Clear || !color.isValid())
    painter_->setBrush(Qt::NoBrush);
  else
    painter_->setBrush(color);
}

// QPainter draws text in the pen colour, so this overwrites the pen; line drawing has to set its
// own again. An invalid font colour falls back to black, so text is still drawn.
void Canvas::ApplyFont() {
  painter_->setFont(ToQFont(Font));
  QColor color = Color(Font.Color);
  painter_->setPen(color.isValid() ? color : QColor(Qt::black));
}

void Canvas::LineTo(int x, int y) {
  const QPoint from = penPos_;
  // The position moves even when the pen draws nothing, so a following LineTo starts from the
  // right place.
  penPos_ = QPoint(x, y);
  if (Pen.Style == PenStyle::Clear || !Color(Pen.Color).isValid()) return;
  if (Pen.Width > 1 || Pen.Style != PenStyle::Solid) {
    ApplyPen();
    painter_->drawLine(from, penPos_);
    return;
  }
  // One-pixel solid lines: every pixel from the start up to, not including, the end point.
  int x0 = from.x(), y0 = from.y();
  // Integer stepping with an error term. From (0,0) to (3,1), dx is 3, dy is -1 and err starts at
  // 2; the pixels are (0,0), (1,0) and (2,1), and the loop stops on reaching (3,1).
  const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  int err = dx + dy;
  QPolygon pixels;
  while (!(x0 == x && y0 == y)) {
    pixels << QPoint(x0, y0);
    // Taken once per step, because both tests below must see the error as it was before either
    // axis moved.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  // A line that ends where it starts covers no pixel.
  if (pixels.isEmpty()) return;
  painter_->setPen(QPen(Color(Pen.Color), 0));
  painter_->drawPoints(pixels);
}

// With a one-pixel solid pen each segment omits its end point, which the next segment draws as its
// start. The last point stays unpainted unless the path returns to its beginning. A single point
// only moves the pen.
void Canvas::Polyline(const std::vector<QPoint>& points) {
  if (points.empty()) return;
  MoveTo(points[0].x(), points[0].y());
  for (size_t i = 1; i < points.size(); ++i) LineTo(points[i].x(), points[i].y());
}

void Canvas::Rectangle(const TRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  FillRect(r);
  if (Pen.Style == PenStyle::Clear || !Color(Pen.Color).isValid()) return;
  ApplyPen();
  // The inside is already filled, and a brush left here would paint it again.
  painter_->setBrush(Qt::NoBrush);
  // A thin outline covers one pixel more than the size given to drawRect, hence the minus one. A
  // wide pen straddles its path, so the path moves in by half the pen: width 10 with pen 2 runs
  // from 1 to 9, and the stroke covers 0 to 10.
  if (Pen.Width <= 1)
    painter_->drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
  else
    painter_->drawRect(QRectF(r.Left + Pen.Width / 2.0, r.Top + Pen.Width / 2.0, r.Width() - Pen.Width,
                              r.Height() - Pen.Width));
}

void Canvas::FillRect(const TRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0 || Brush.Style == BrushStyle::Clear) return;
  QColor color = Color(Brush.Color);
  if (color.isValid()) painter_->fillRect(r.ToQRect(), color);
}

// The frame takes the brush colour, not the pen's, and is one pixel wide whatever Pen.Width says.
void Canvas::FrameRect(const TRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  QColor color = Color(Brush.Color);
  if (!color.isValid() || Brush.Style == BrushStyle::Clear) return;
  painter_->setPen(QPen(color, 0));
  painter_->setBrush(Qt::NoBrush);
  painter_->drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void Canvas::Ellipse(const TRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return;
  ApplyPen();
  ApplyBrush();
  painter_->drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void Canvas::Polygon(const std::vector<QPoint>& points) {
  // Two points are enough for a line; drawPolygon joins the last point to the first by itself.
  if (points.size() < 2) return;
  ApplyPen();
  ApplyBrush();
  painter_->drawPolygon(points.data(), static_cast<int>(points.size()));
}

void Canvas::SetPixel(int x, int y, TColor color) {
  QColor c = Color(color);
  if (!c.isValid()) return;
  painter_->setPen(QPen(c, 0));
  painter_->drawPoint(x, y);
}

TColor Canvas::Pixel(int x, int y) const {
  // Reads the image itself, so clNone comes back outside its bounds or when the canvas has no
  // image.
  if (!image_ || !image_->valid(x, y)) return clNone;
  return FromQColor(image_->pixelColor(x, y));
}

void Canvas::TextOut(int x, int y, const std::string& text) {
  ApplyFont();
  const QFontMetrics fm(painter_->font());
  const QString s = Text(text);
  const int width = fm.horizontalAdvance(s);
  if (Brush.Style != BrushStyle::Clear && Color(Brush.Color).isValid())
    painter_->fillRect(QRect(x, y, width, fm.height()), Color(Brush.Color));
  // The caller's y is the top of the text, while drawText expects the baseline, so the ascent is
  // added.
  painter_->drawText(QPoint(x, y + fm.ascent()), s);
  penPos_ = QPoint(x + width, y);
}

// Fills all of r, not just the area behind the text, and cuts the text at its edges. Saving and
// restoring the painter drops the clip again, and the intersection respects a clip already set.
// The pen position does not move.
void Canvas::TextRect(const TRect& r, int x, int y, const std::string& text) {
  painter_->save();
  painter_->setClipRect(r.ToQRect(), Qt::IntersectClip);
  FillRect(r);
  ApplyFont();
  const QFontMetrics fm(painter_->font());
  painter_->drawText(QPoint(x, y + fm.ascent()), Text(text));
  painter_->restore();
}

// Measures with DT_CALCRECT, otherwise paints; both return the text height. Measuring changes only
// the right and bottom of r. For word breaks and the ellipsis the caller must pass r with the
// wanted width.
int Canvas::DrawText(const std::string& text, TRect& r, unsigned flags) {
  ApplyFont();
  const QFontMetrics fm(painter_->font());
  QString s = Text(text);
  const int qtFlags = QtTextFlags(flags);
  // Shortened before the branches below, so a measurement also reports the cut text.
  if ((flags & DT_END_ELLIPSIS) && (flags & DT_SINGLELINE)) s = fm.elidedText(s, Qt::ElideRight, r.Width(), qtFlags);
  if ((flags & DT_CALCRECT) && !(flags & DT_WORDBREAK)) {
    // Without word breaks the extent is the widest line by its advance; a single line is one font height.
    const QString shown = (flags & DT_NOPREFIX) ? s : StripMnemonic(s);
    const QStringList lines = (flags & DT_SINGLELINE)
                                  ? QStringList{shown}
                                  : CanvasTextLines(shown);
    int width = 0;
    for (const QString& line : lines) width = std::max(width, fm.horizontalAdvance(line));
    // Line spacing counts only between lines: three lines with height 15 and spacing 17 give 15 +
    // 2 * 17 = 49.
    const int height = fm.height() + static_cast<int>(lines.size() - 1) * fm.lineSpacing();
    r.Right = r.Left + width;
    r.Bottom = r.Top + height;
    return height;
  }
  if (flags & DT_CALCRECT) {
    const int wrapWidth = (flags & DT_WORDBREAK) ? std::max(1, r.Width()) : 1 << 20;
    // The alignment flags are removed because only the extent matters, and the very tall box
    // leaves room for every wrapped line.
    const QRect bound =
        fm.boundingRect(QRect(r.Left, r.Top, wrapWidth, 1 << 20),
                        qtFlags & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom), s);
    r.Right = r.Left + bound.width();
    r.Bottom = r.Top + bound.height();
    return bound.height();
  }
  QRect bound;
  if (Brush.Style != BrushStyle::Clear && Color(Brush.Color).isValid()) {
    bound = fm.boundingRect(r.ToQRect(), qtFlags, s);
    // The background covers only the text's extent, cut to r unless DT_NOCLIP lets the text run
    // past it.
    painter_->fillRect(bound & (flags & DT_NOCLIP ? bound : r.ToQRect()), Color(Brush.Color));
  }
  painter_->drawText(r.ToQRect(), qtFlags, s, &bound);
  return bound.height();
}

// Measures from Font without touching the painter. An "&" counts as a character here, unlike in
// DrawText with mnemonics.
int Canvas::TextWidth(const std::string& text) const {
  return QFontMetrics(ToQFont(Font)).horizontalAdvance(Text(text));
}

// The height of one line in the current font, even for an empty or multi-line text.
int Canvas::TextHeight(const std::string&) const { return QFontMetrics(ToQFont(Font)).height(); }

void Canvas::Draw(int x, int y, const QImage& image) {
  if (!image.isNull()) painter_->drawImage(QPoint(x, y), image);
}

void Canvas::StretchDraw(const TRect& r, const QImage& image) {
  // An empty or inverted rectangle draws nothing; the image is not mirrored.
  if (!image.isNull() && r.Width() > 0 && r.Height() > 0) painter_->drawImage(r.ToQRect(), image);
}

}  // namespace ui
