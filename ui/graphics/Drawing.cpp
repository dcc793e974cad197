#include "ui/graphics/Drawing.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <vector>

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

namespace {

// The characters of a text: where each starts in UTF-16 units, with the text's length behind the last.
std::vector<qsizetype> CharacterStarts(const QString& all) {
  std::vector<qsizetype> starts;
  const qsizetype units = all.size();
  for (qsizetype i = 0; i < units;) {
    starts.push_back(i);
    i += i + 1 < units && all[i].isHighSurrogate() && all[i + 1].isLowSurrogate() ? 2 : 1;
  }
  starts.push_back(units);
  return starts;
}

// Heads (or tails) of more characters than this are wider than maxWidth, or it is the whole count: found by
// doubling, so that a long text is never measured much beyond what the width can hold.
qsizetype TooWideCount(const QFontMetrics& fm, const QString& all, const std::vector<qsizetype>& starts,
                       int maxWidth, bool fromEnd) {
  const qsizetype n = static_cast<qsizetype>(starts.size()) - 1;
  for (qsizetype m = 64; m < n; m *= 2) {
    const QString part = fromEnd ? all.mid(starts[n - m]) : all.left(starts[m]);
    if (fm.horizontalAdvance(part) > maxWidth) return m;
  }
  return n;
}

// The middle cut of ShortenTextToWidth.
std::string ShortenInTheMiddle(const std::string& text, const QString& all, const QFontMetrics& fm, int maxWidth) {
  const std::vector<qsizetype> starts = CharacterStarts(all);
  const qsizetype n = static_cast<qsizetype>(starts.size()) - 1;
  if (n < 4) return text;
  const qsizetype headBound = TooWideCount(fm, all, starts, maxWidth, false);
  const qsizetype tailBound = TooWideCount(fm, all, starts, maxWidth, true);
  if (headBound == n && tailBound == n && fm.horizontalAdvance(all) <= maxWidth) return text;
  // The extension: from a last "." among the last 16 characters that is not the first character.
  qsizetype extension = 0;
  for (qsizetype i = n - 1; i >= 1 && i >= n - 16; --i) {
    if (all[starts[i]] == QLatin1Char('.')) {
      extension = n - i;
      break;
    }
  }
  const QString dots = QStringLiteral("..");
  // k characters kept: the tail takes half of them, or the extension when that is more, one staying in front.
  const auto shown = [&](qsizetype k) {
    const qsizetype tail = std::max(k / 2, std::min(extension, k - 1));
    return all.left(starts[k - tail]) + dots + all.mid(starts[n - tail]);
  };
  qsizetype lo = 1, hi = std::min(n - 1, headBound + tailBound);
  while (lo < hi) {
    const qsizetype mid = lo + (hi - lo + 1) / 2;
    if (fm.horizontalAdvance(shown(mid)) <= maxWidth)
      lo = mid;
    else
      hi = mid - 1;
  }
  if (lo < 2) return (all.left(starts[1]) + dots).toStdString();
  return shown(lo).toStdString();
}

}  // namespace

// The longest head of the text that fits with ".." behind it, found by a binary search over its length: the width of
// a head grows with its length. Only heads about as long as the width can hold are ever measured (the bound is found
// by doubling: the font measures a whole string however little of it is asked for), so a caption of a megabyte
// costs little more than one that just overflows. Heads end on whole characters, never inside a surrogate pair.
std::string ShortenTextToWidth(const std::string& text, int maxWidth, const FontSpec* font, TShortenAt at) {
  const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFontMetrics fm(font ? ToQFont(*font) : ToQFont(FontSpec{}));
  if (at == TShortenAt::Middle) return ShortenInTheMiddle(text, all, fm, maxWidth);
  const qsizetype units = all.size();
  const auto pairAt = [&](qsizetype i) {
    return i + 1 < units && all[i].isHighSurrogate() && all[i + 1].isLowSurrogate();
  };
  // Where the first, second and last characters start, and whether there are four at all.
  qsizetype characters = 0, starts[3] = {0, 0, 0}, lastStart = 0;
  for (qsizetype i = 0; i < units; ++characters) {
    lastStart = i;
    i += pairAt(i) ? 2 : 1;
    if (characters < 3) starts[characters] = i;
  }
  if (characters < 4) return text;
  const qsizetype afterFirst = starts[0], afterSecond = starts[1];
  // A cut inside a surrogate pair moves before it.
  const auto snap = [&](qsizetype m) { return m > 0 && m < units && all[m].isLowSurrogate() && pairAt(m - 1) ? m - 1 : m; };
  const QString dots = QStringLiteral("..");
  const auto fits = [&](qsizetype m) { return fm.horizontalAdvance(all.left(m) + dots) <= maxWidth; };

  // A length whose head is already too wide, or the whole text when it fits.
  qsizetype tooWide = units;
  for (qsizetype m = 64; m < units; m *= 2) {
    if (fm.horizontalAdvance(all.left(snap(m))) > maxWidth) {
      tooWide = m;
      break;
    }
  }
  if (tooWide == units && fm.horizontalAdvance(all) <= maxWidth) return text;
  // The longest head of two characters or more, short of the last, that fits; else the first character.
  qsizetype lo = afterFirst, hi = std::min(tooWide, lastStart);
  while (lo < hi) {
    const qsizetype mid = lo + (hi - lo + 1) / 2;
    if (fits(snap(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  const qsizetype head = snap(lo) < afterSecond ? afterFirst : snap(lo);
  return (all.left(head) + dots).toStdString();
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
