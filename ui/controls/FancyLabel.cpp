/*
 * Works out the text a label paints when its caption may be too long. The base class's Paint calls
 * GetLabelText, which returns the caption as it is with auto-size, passes a wrapped one to
 * WrappedText, and otherwise cuts it to the width. The hint is set on the same path, so it follows
 * a new caption at the next paint or DisplayText call, not at SetCaption.
 */
#include "ui/controls/FancyLabel.h"

#include <QImage>
#include <QString>

namespace ui {

void TQelFancyLabel::SetShortenAt(TShortenAt at) {
  shortenAt_ = at;
  update();
}

std::string TQelFancyLabel::WrappedText() {
  QImage scratch(1, 1, QImage::Format_RGB32);
  Canvas canvas(scratch);
  canvas.Font = Font();
  const unsigned flags = TextFlags() | DT_CALCRECT;
  const auto fits = [&](const std::string& text) {
    TRect r{0, 0, Width(), 0};
    canvas.DrawText(text, r, flags);
    return r.Width() <= Width() && r.Height() <= Height();
  };
  if (fits(Caption())) return Caption();
  // Words wider than the label: shortened, each on a line of its own.
  const QString caption = QString::fromStdString(Caption());
  QString text;
  qsizetype from = 0;
  // The loop runs one step past the end to flush the last word: "ab cd" gives mid(0, 2) at the
  // space and mid(3, 2) at i = 5.
  for (qsizetype i = 0; i <= caption.size(); ++i) {
    if (i < caption.size() && caption[i] != QLatin1Char(' ') && caption[i] != QLatin1Char('\n')) continue;
    const std::string word = caption.mid(from, i - from).toStdString();
    text += QString::fromStdString(ShortenTextToWidth(word, Width(), &canvas.Font));
    if (i < caption.size()) text += caption[i];
    from = i + 1;
  }
  const auto shown = [&](qsizetype n) { return (text.left(n).trimmed() + QStringLiteral("..")).toStdString(); };
  if (fits(text.toStdString())) return text.toStdString();
  // The longest head that fits with ".." behind it: a longer head never takes fewer lines.
  qsizetype lo = 1, hi = text.size() - 1;
  // mid rounds up so that lo = mid makes progress: with lo 8 and hi 9 it is 9, where rounding down
  // would give 8 for ever. If no head fits, the shortest is returned anyway.
  while (lo < hi) {
    const qsizetype mid = lo + (hi - lo + 1) / 2;
    if (fits(shown(mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  return shown(lo);
}

std::string TQelFancyLabel::GetLabelText() {
  if (AutoSize()) return Caption();
  if (WordWrap()) {
    const std::string shown = WrappedText();
    if (shown != Caption()) {
      SetHint(Caption());
      SetShowHint(true);
      hintIsCaption_ = true;
    } else if (hintIsCaption_) {
      // The flag limits this to a hint set above; one the owner gave stays.
      SetHint(std::string());
      SetShowHint(false);
      hintIsCaption_ = false;
    }
    return shown;
  }
  const std::string shown = ShortenTextToWidth(Caption(), Width(), &Font(), shortenAt_);
  SetHint(shown != Caption() ? Caption() : std::string());
  SetShowHint(!Hint().empty());
  return shown;
}

void TQelFancyLabel::Assign(const TLabel& source) {
  if (!Parent() && source.parentWidget()) SetParent(source.parentWidget());
  // A new label starts with auto-size on. Taking the source's setting before the bounds keeps
  // AdjustBounds, called by later setters, from resizing a label whose auto-size is off.
  SetAutoSize(source.AutoSize());
  SetBounds(source.Left(), source.Top(), source.Width(), source.Height());
  SetAlign(source.Align());
  SetAlignment(source.Alignment());
  SetAnchors(source.Anchors());
  if (source.Owner() != Owner()) SetName(source.Name());
  if (source.ParentColor())
    SetParentColor(true);
  else
    SetColor(source.Color());
  SetCursor(source.Cursor());
  SetEnabled(source.Enabled());
  SetFocusControl(source.FocusControl());
  if (source.ParentFont())
    SetParentFont(true);
  else
    SetFont(source.Font());
  SetShowHint(source.ShowHint());
  SetPopupMenu(source.PopupMenu());
  SetShowAccelChar(source.ShowAccelChar());
  SetTransparent(source.Transparent());
  SetLayout(source.Layout());
  SetVisible(source.Visible());
  SetWordWrap(source.WordWrap());
  OnClick = source.OnClick;
  OnDblClick = source.OnDblClick;
  OnMouseDown = source.OnMouseDown;
  OnMouseMove = source.OnMouseMove;
  OnMouseUp = source.OnMouseUp;
  OnMouseEnter = source.OnMouseEnter;
  OnMouseLeave = source.OnMouseLeave;
}

void TQelFancyLabel::ReplaceLabel(TLabel*& label) {
  if (!label) return;
  auto* fancy = new TQelFancyLabel(label->Owner());
  fancy->Assign(*label);
  // The name must be read before the delete, and is set only once the old label has given it up.
  // Other pointers to the old label dangle from here on.
  const std::string name = label->Name();
  delete label;
  label = fancy;
  fancy->SetName(name);
}

}  // namespace ui
