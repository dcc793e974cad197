/*
 * Lays out, sizes and paints a text control. Setters store their value and ask for a repaint, and
 * those that can change the text's extent call AdjustBounds first. AdjustBounds and Paint both
 * take their flags from TextFlags, so measuring and drawing agree. Paint draws what the virtual
 * GetLabelText returns, while AdjustBounds measures the stored caption itself.
 */
#include "ui/controls/Label.h"

#include <QEvent>
#include <QImage>

namespace ui {

TLabel::TLabel(Component* owner) : Control(owner, /*graphic=*/true) { SetBounds(0, 0, 65, 17); }

void TLabel::SetCaption(const std::string& caption) {
  // The same text again is not drawn again (the program sets some texts on every tick); the size still follows
  // it, as it did, and a new size repaints by itself.
  const bool changed = caption != caption_;
  // Stored before AdjustBounds, which measures caption_.
  caption_ = caption;
  AdjustBounds();
  if (changed) update();
}

void TLabel::SetAlignment(TAlignment a) {
  alignment_ = a;
  update();
}

void TLabel::SetLayout(TTextLayout l) {
  layout_ = l;
  update();
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustBounds();
  update();
}

void TLabel::SetWordWrap(bool wordWrap) {
  // Turning wrap on keeps the present bounds, as AdjustBounds returns at once; turning it off fits
  // the label again if auto-size is on.
  wordWrap_ = wordWrap;
  AdjustBounds();
  update();
}

void TLabel::SetTransparent(bool transparent) {
  transparent_ = transparent;
  update();
}

void TLabel::SetShowAccelChar(bool show) {
  // This changes the width, not just the look: "&File" measures as "File" with the mnemonic on,
  // and with the "&" included when it is off.
  showAccelChar_ = show;
  AdjustBounds();
  update();
}

unsigned TLabel::TextFlags() const {
  unsigned flags = DT_EXPANDTABS;
  if (wordWrap_) flags |= DT_WORDBREAK;
  if (!showAccelChar_) flags |= DT_NOPREFIX;
  if (alignment_ == TAlignment::taRightJustify) flags |= DT_RIGHT;
  if (alignment_ == TAlignment::taCenter) flags |= DT_CENTER;
  return flags;
}

void TLabel::AdjustBounds() {
  if (!autoSize_ || wordWrap_) return;
  QImage scratch(1, 1, QImage::Format_RGB32);
  Canvas canvas(scratch);
  canvas.Font = Font();
  // An empty caption is measured as a space, so the label keeps the height of a line.
  const std::string text = caption_.empty() ? std::string(" ") : caption_;
  TRect r{0, 0, 0, 0};
  canvas.DrawText(text, r, TextFlags() | DT_CALCRECT);
  int left = Left();
  // Right-justified text keeps its right edge: at left 100 and width 65, a text 40 wide moves left
  // to 125, and the edge stays at 165. Other alignments keep the left edge.
  if (alignment_ == TAlignment::taRightJustify) left = Left() + Width() - r.Width();
  if (r.Width() != Width() || r.Height() != Height()) SetBounds(left, Top(), r.Width(), r.Height());
}

void TLabel::changeEvent(QEvent* event) {
  Control::changeEvent(event);
  if (event->type() == QEvent::FontChange) AdjustBounds();
}

void TLabel::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  update();  // a shortened text depends on the width
}

void TLabel::Paint(Canvas& canvas) {
  const TRect all{0, 0, Width(), Height()};
  if (!transparent_) {
    canvas.Brush = {Color(), BrushStyle::Solid};
    canvas.FillRect(all);
  }
  const std::string text = GetLabelText();
  if (text.empty()) return;
  canvas.Brush.Style = BrushStyle::Clear;
  // The font is copied whole, so the grey has to be put in afterwards or it would be overwritten.
  canvas.Font = Font();
  if (!EffectivelyEnabled() || !Enabled()) canvas.Font.Color = clGrayText;
  TRect r = all;
  if (layout_ != TTextLayout::tlTop) {
    TRect measured = all;
    canvas.DrawText(text, measured, TextFlags() | DT_CALCRECT);
    // In a label 40 high, text 16 high leaves 24 free, so it starts at 12 when centred and at 24
    // at the bottom. Text taller than the label makes this negative and starts above the top edge,
    // so bottom layout still shows the last lines.
    const int free = Height() - measured.Height();
    r.Top += layout_ == TTextLayout::tlCenter ? free / 2 : free;
  }
  canvas.DrawText(text, r, TextFlags());
}

// Read with the size first, so that the caption sizes the label; copied with the caption last, so that it is
// measured in the copied font.
std::vector<SkinProperty> TLabel::SkinProperties() {
  using namespace skinprop;
  // The defaults listed here are not those of a fresh TLabel: autoSize and showAccelChar are false
  // here, but both members start as true.
  return {
      CopyPhase(Value<TLabel, std::string>("caption", &TLabel::Caption, &TLabel::SetCaption, std::string()), 1),
      Value<TLabel, std::string>("command", &TLabel::Command, &TLabel::SetCommand, std::string(),
                                 SkinWrite::UnlessDefault),
      ReadPhase(Value<TLabel, bool>("autoSize", &TLabel::AutoSize, &TLabel::SetAutoSize, false,
                                    SkinWrite::UnlessDefault),
                -1),
      ParentColorGroup(true),
      Value<TLabel, bool>("wordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap, false),
      Enum<TLabel, TAlignment>("alignment", &TLabel::Alignment, &TLabel::SetAlignment, 3,
                               TAlignment::taLeftJustify, SkinWrite::UnlessDefault),
      Value<TLabel, bool>("showAccelChar", &TLabel::ShowAccelChar, &TLabel::SetShowAccelChar, false,
                          SkinWrite::UnlessDefault),
      Value<TLabel, bool>("transparent", &TLabel::Transparent, &TLabel::SetTransparent, false,
                          SkinWrite::UnlessDefault),
      FontGroup(),
      CopiedOnly(Reference<TLabel, PopupMenuBase>("popupMenu", &TLabel::PopupMenu, &TLabel::SetPopupMenu)),
  };
}

}  // namespace ui
