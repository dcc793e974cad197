/*
 * Paints a panel from the outside in and describes its properties to the skin system. The setters
 * store a value and request a repaint, and Paint does the rest with one shrinking rectangle. The
 * outer bevel, the inner bevel and the caption each use what the step before has left of it.
 */
#include "ui/standard/Panel.h"

#include <algorithm>

#include "ui/standard/Shapes.h"

namespace ui {

TPanel::TPanel(Component* owner) : Control(owner, /*graphic=*/false) {
  SetBounds(0, 0, 185, 41);
  setFocusPolicy(Qt::NoFocus);
}

void TPanel::SetCaption(const std::string& caption) {
  caption_ = caption;
  update();
}

void TPanel::SetBevelInner(TPanelBevel bevel) {
  bevelInner_ = bevel;
  update();
}

void TPanel::SetBevelOuter(TPanelBevel bevel) {
  bevelOuter_ = bevel;
  update();
}

void TPanel::SetBevelWidth(int width) {
  bevelWidth_ = std::max(1, width);
  update();
}

void TPanel::Paint(Canvas& canvas) {
  TRect r{0, 0, Width(), Height()};
  canvas.Brush = {Color(), BrushStyle::Solid};
  canvas.FillRect(r);
  // Works on r by reference, so each call moves the edges inwards for the next one. With the
  // initial 185 by 41 size and a raised outer bevel of width 1, r goes from {0, 0, 185, 41} to {1,
  // 1, 184, 40}.
  auto bevel = [&](TPanelBevel b) {
    if (b == TPanelBevel::bvNone) return;
    if (b == TPanelBevel::bvSpace) {
      // A space takes the same room as a drawn bevel but leaves the panel's fill showing.
      r = {r.Left + bevelWidth_, r.Top + bevelWidth_, r.Right - bevelWidth_, r.Bottom - bevelWidth_};
      return;
    }
    const bool raised = b == TPanelBevel::bvRaised;
    Frame3D(canvas, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight, bevelWidth_);
  };
  bevel(bevelOuter_);
  bevel(bevelInner_);
  if (caption_.empty()) return;
  // The fill has already been painted, so the text is drawn with a clear brush over it.
  canvas.Brush.Style = BrushStyle::Clear;
  canvas.Font = Font();
  if (!EffectivelyEnabled()) canvas.Font.Color = clGrayText;
  canvas.DrawText(caption_, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// The bevels are always written: a missing one keeps the panel's present bevel.
std::vector<SkinProperty> TPanel::SkinProperties() {
  using namespace skinprop;
  return {
      Value<TPanel, std::string>("caption", &TPanel::Caption, &TPanel::SetCaption, std::string(),
                                 SkinWrite::UnlessDefault),
      Enum<TPanel, TPanelBevel>("bevelInner", &TPanel::BevelInner, &TPanel::SetBevelInner, 4, std::nullopt),
      Enum<TPanel, TPanelBevel>("bevelOuter", &TPanel::BevelOuter, &TPanel::SetBevelOuter, 4, std::nullopt),
      Value<TPanel, int>("bevelWidth", &TPanel::BevelWidth, &TPanel::SetBevelWidth, std::nullopt),
      TakenColorGroup(),
      FontGroup(),
  };
}

}  // namespace ui
