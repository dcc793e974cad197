#include "ui/controls/FancyLabel.h"

#include "ui/graphics/Drawing.h"

namespace ui {

std::string TQelFancyLabel::GetLabelText() {
  if (WordWrap() || AutoSize()) return Caption();
  const std::string shown = ShortenTextToWidth(Caption(), Width(), &Font());
  SetHint(shown != Caption() ? Caption() : std::string());
  SetShowHint(!Hint().empty());
  return shown;
}

void TQelFancyLabel::Assign(const TLabel& source) {
  if (!Parent() && source.parentWidget()) SetParent(source.parentWidget());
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
  const std::string name = label->Name();
  delete label;
  label = fancy;
  fancy->SetName(name);
}

}  // namespace ui
