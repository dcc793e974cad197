#include "ui/graphics/Drawing.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "base/Fields.h"
#include "base/SysUtils.h"

namespace ui {

void FillGradient(Canvas& canvas, const TRect& r, TColor a, TColor b) {
  const auto channel = [](TColor c, int shift) { return static_cast<int>((static_cast<uint32_t>(c) >> shift) & 0xFF); };
  const BrushStyle oldStyle = canvas.Brush.Style;
  canvas.Brush.Style = BrushStyle::Solid;
  for (int i = 0; i < 100; ++i) {
    TColor c = 0;
    for (int shift : {0, 8, 16}) {
      const int ca = channel(a, shift), cb = channel(b, shift);
      c |= static_cast<TColor>((cb + (ca - cb) * (100 - i) / 100) << shift);
    }
    canvas.Brush.Color = c;
    const int left = r.Left + r.Width() * i / 100, right = r.Left + r.Width() * (i + 1) / 100;
    canvas.FillRect({left, r.Top, right, r.Bottom});
  }
  canvas.Brush.Style = oldStyle;
}

// The longest head of the text that fits with ".." behind it, found by a binary search: the width of a head grows
// with its length. Only heads about as long as the width can hold are ever measured (the bound is found by
// doubling), so a caption of a megabyte costs no more than one that just overflows.
std::string ShortenTextToWidth(const std::string& text, int maxWidth, const FontSpec* font) {
  const QList<uint> chars = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
  const qsizetype count = chars.size();
  if (count < 4) return text;
  const QFontMetrics fm(font ? ToQFont(*font) : ToQFont(FontSpec{}));
  const auto prefix = [&](qsizetype n) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), n);
  };
  const QString dots = QStringLiteral("..");
  // The shortest head that is already too wide, or the whole text when it fits.
  qsizetype tooWide = count;
  for (qsizetype n = 64; n < count; n *= 2) {
    if (fm.horizontalAdvance(prefix(n)) > maxWidth) {
      tooWide = n;
      break;
    }
  }
  if (tooWide == count && fm.horizontalAdvance(prefix(count)) <= maxWidth) return text;
  // The largest n in [2, count - 1] whose head fits with the dots; 1 when none does.
  qsizetype lo = 1, hi = std::min(tooWide, count - 1);
  while (lo < hi) {
    const qsizetype mid = lo + (hi - lo + 1) / 2;
    if (fm.horizontalAdvance(prefix(mid) + dots) <= maxWidth)
      lo = mid;
    else
      hi = mid - 1;
  }
  return (prefix(std::max<qsizetype>(lo, 1)) + dots).toStdString();
}

QRect FitRectToArea(const QRect& window, const QRect& area) {
  QRect r = window;
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

void FitFormToWorkArea(QWidget& form) {
  QScreen* screen = QGuiApplication::screenAt(form.frameGeometry().center());
  if (!screen) screen = form.screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect frame = form.frameGeometry();
  const QRect fitted = FitRectToArea(frame, screen->availableGeometry());
  if (fitted.topLeft() != frame.topLeft()) form.move(form.pos() + (fitted.topLeft() - frame.topLeft()));
}

std::string FontToStr(const FontSpec& font) {
  std::string styles;
  if (font.Style & fsBold) styles += 'B';
  if (font.Style & fsItalic) styles += 'I';
  if (font.Style & fsUnderline) styles += 'U';
  if (font.Style & fsStrikeOut) styles += 'S';
  return font.Name + ";" + std::to_string(font.Charset) + ";" + styles + ";" +
         base::UIntToHex(static_cast<uint32_t>(font.Color) & 0xFFFFFF, 6) + ";" + std::to_string(font.Size);
}

void StrToFont(const std::string& text, FontSpec& font) {
  font.Name = base::GetField(';', text, 0);
  font.Charset = base::StrToIntDef(base::GetField(';', text, 1), 0);
  font.Style = 0;
  for (char c : base::GetField(';', text, 2)) {
    if (c == 'B') font.Style |= fsBold;
    if (c == 'I') font.Style |= fsItalic;
    if (c == 'U') font.Style |= fsUnderline;
    if (c == 'S') font.Style |= fsStrikeOut;
  }
  font.Color = base::StrToIntDef("$0" + base::GetField(';', text, 3), 0);
  font.Size = base::StrToIntDef(base::GetField(';', text, 4), 8);
}

}  // namespace ui
