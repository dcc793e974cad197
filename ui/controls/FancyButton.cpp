/*
 * Paints a button from a few state flags and its pictures, and reads and writes its settings as
 * skin properties. The mouse handlers keep three flags, for the pointer being inside, the left
 * button being held and the toggle being down, and ask for a repaint; Paint alone turns them into
 * a look. Handlers called through Control may delete the button, so MouseUp and Click check that
 * it still exists before going on. SkinProperties lists what a skin can set, using the same
 * setters as other callers.
 */
#include "ui/controls/FancyButton.h"

#include <QCursor>
#include <QPointer>

namespace ui {

TQelFancyButton::TQelFancyButton(Component* owner) : Control(owner, /*graphic=*/true) { SetBounds(0, 0, 75, 25); }

TQelFancyButton::~TQelFancyButton() {
  if (OnDestroy) {
    // A destructor is noexcept by default, so an exception leaving it would end the program.
    try {
      OnDestroy(*this);
    } catch (...) {
      // dropped on purpose: the button is going away whatever the handler thinks
    }
  }
}

void TQelFancyButton::SetStyle(TQelFancyButtonStyles style) {
  style_ = style;
  update();
}

void TQelFancyButton::SetBmpNormal(const Bitmap& b) {
  normal_ = b;
  update();
}
void TQelFancyButton::SetBmpFocused(const Bitmap& b) {
  focused_ = b;
  update();
}
void TQelFancyButton::SetBmpPressed(const Bitmap& b) {
  pressed_ = b;
  update();
}
void TQelFancyButton::SetBmpDisabled(const Bitmap& b) {
  disabled_ = b;
  update();
}

void TQelFancyButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  update();
}

void TQelFancyButton::SetTextRect(const TRect& r) {
  textRect_ = r;
  update();
}

void TQelFancyButton::SetDown(bool down) {
  down_ = down;
  update();
}

void TQelFancyButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) leftHeld_ = true;
  // The flip below comes after this call, so whatever it runs still sees Down as it was before the
  // press.
  Control::MouseDown(button, shift, x, y);
  if (Toggle) down_ = !down_;
  update();
}

void TQelFancyButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) leftHeld_ = false;
  // The base call may destroy the button; the QPointer then turns null, and no member may be
  // touched. The bounds test further down is half-open: at a width of 75, x = 74 is inside and x =
  // 75 is outside.
  QPointer<TQelFancyButton> self(this);
  Control::MouseUp(button, shift, x, y);
  if (!self) return;
  // Released outside: the pointer has left, whether or not the window system says so yet.
  if (mouseInside_ && !(x >= 0 && x < Width() && y >= 0 && y < Height())) MouseLeave();
  update();
}

void TQelFancyButton::Click() {
  QPointer<TQelFancyButton> self(this);
  Control::Click();
  if (!self) return;
  // The click handler may have moved the button or opened a window over it.
  if (EffectivelyEnabled() && mouseInside_) {
    // Asks for the pointer's position now, since the one that came with the click may no longer
    // fit the button.
    const QPoint p = mapFromGlobal(QCursor::pos());
    if (!rect().contains(p)) MouseLeave();
  }
}

void TQelFancyButton::MouseEnter() {
  mouseInside_ = true;
  update();
  Control::MouseEnter();
}

void TQelFancyButton::MouseLeave() {
  // Once per stay: the leave made up after a release outside is not repeated when the window system's comes.
  if (!mouseInside_) return;
  // Cleared before the base call, so a second leave arriving during it returns at once.
  mouseInside_ = false;
  update();
  Control::MouseLeave();
}

void TQelFancyButton::DrawPicture(Canvas& canvas, const Bitmap& b, int shift) {
  // Centred, the division truncating toward zero, so a picture larger than the button starts left of it.
  const int x = (Width() - b.Width()) / 2 + shift;
  // In a height of 25, a picture 20 high starts at 2 and one 30 high at -2. The shift moves both
  // axes alike.
  const int y = (Height() - b.Height()) / 2 + shift;
  canvas.Draw(x, y, b.ForDrawing());
}

void TQelFancyButton::Paint(Canvas& canvas) {
  const int w = Width(), h = Height();
  const bool enabled = EffectivelyEnabled();
  if (style_ & fbsSolid) {
    canvas.Brush = {Color(), BrushStyle::Solid};
    canvas.FillRect({0, 0, w, h});
  }
  // The offset of the look, 1 for pressed and -1 for raised, which the caption follows further
  // down.
  int d = 0;
  // The normal picture alone decides: without it the frame is drawn, even if other pictures are
  // set.
  if (normal_.Empty()) {
    // The first colour draws the bottom and right edges, the second the top and left ones.
    auto frame = [&](TColor first, TColor second) {
      canvas.Pen = {first, 1, PenStyle::Solid};
      canvas.MoveTo(0, h - 1);
      canvas.LineTo(w - 1, h - 1);
      canvas.LineTo(w - 1, 0);
      canvas.Pen.Color = second;
      canvas.LineTo(0, 0);
      canvas.LineTo(0, h - 1);
    };
    // The style bits show their frame even on a disabled button; only the mouse look needs it
    // enabled. Pressed wins over raised.
    if ((style_ & fbsPressed) || (enabled && mouseInside_ && leftHeld_)) {
      d = 1;
      frame(clWhite, clBlack);  // sunken
    } else if ((style_ & fbsRaised) || (enabled && mouseInside_ && !leftHeld_)) {
      d = -1;
      frame(clBlack, clWhite);  // raised
    }
  } else {
    auto pressedLook = [&] {
      d = 1;
      if (!pressed_.Empty())
        DrawPicture(canvas, pressed_, 1);
      else
        DrawPicture(canvas, normal_, 1);
    };
    // With pictures, the disabled look comes before the style bits, unlike in the frame branch.
    if (!enabled) {
      DrawPicture(canvas, disabled_.Empty() ? normal_ : disabled_, 0);
    } else if ((style_ & fbsPressed) || (mouseInside_ && leftHeld_)) {
      // MouseDown has already flipped the toggle, so a press that switches it off shows the normal
      // picture while the button is still held.
      if (Toggle && !down_)
        DrawPicture(canvas, normal_, 0);
      else
        pressedLook();
    } else if ((style_ & fbsRaised) || mouseInside_) {
      d = -1;
      DrawPicture(canvas, focused_.Empty() ? normal_ : focused_, -1);
    } else if (Toggle && down_) {
      pressedLook();
    } else {
      DrawPicture(canvas, normal_, 0);
    }
  }
  if (caption_.empty()) return;
  const bool whole = textRect_.Width() == 0;
  TRect r = whole ? TRect{0, 0, w, h} : textRect_;
  r.Left += d;
  r.Right += d;
  r.Top += d;
  r.Bottom += d;
  // The solid style may have left a solid brush on the canvas, so its style is set again before
  // the text.
  canvas.Brush.Style = BrushStyle::Clear;
  canvas.Font = Font();
  // The whole button gets one centred line; a rectangle of its own gets left-aligned text that
  // wraps.
  canvas.DrawText(caption_, r, whole ? (DT_CENTER | DT_VCENTER | DT_SINGLELINE) : (DT_LEFT | DT_WORDBREAK));
}

std::vector<SkinProperty> TQelFancyButton::SkinProperties() {
  using namespace skinprop;
  // The caption is written when there is one or a place for it.
  SkinProperty caption = Value<TQelFancyButton, std::string>(
      "caption", &TQelFancyButton::Caption, &TQelFancyButton::SetCaption, std::string(), SkinWrite::Always,
      [](const TQelFancyButton& b) { return !b.Caption().empty() || b.TextRect().Width() != 0; });
  // The caption's place, as "captionX", "captionY", "captionW" and "captionH" when it has a width; each that is
  // missing keeps the present value.
  SkinProperty textRect;
  textRect.name = "captionX";
  textRect.type = SkinProperty::Type::Group;
  textRect.read = [](Component& c, SkinIn& in) {
    auto& button = As<TQelFancyButton>(c);
    const TRect cur = button.TextRect();
    // The edges are rebuilt from position and size, so a skin giving only captionX moves the
    // rectangle: {2, 3, 12, 15} with captionX 5 becomes {5, 3, 15, 15}.
    const int x = in.Int("captionX", cur.Left), y = in.Int("captionY", cur.Top);
    const int w = in.Int("captionW", cur.Width()), h = in.Int("captionH", cur.Height());
    button.SetTextRect(TRect{x, y, x + w, y + h});
  };
  textRect.write = [](const Component& c, SkinOut& out) {
    const TRect& r = As<TQelFancyButton>(c).TextRect();
    // Zero width stands for the whole button, so there is no place to write.
    if (r.Width() == 0) return;
    out.Int("captionX", r.Left);
    out.Int("captionY", r.Top);
    out.Int("captionW", r.Width());
    out.Int("captionH", r.Height());
  };
  textRect.copy = [](const Component& from, Component& to, SkinCopy&) {
    As<TQelFancyButton>(to).SetTextRect(As<TQelFancyButton>(from).TextRect());
  };
  // Gives 2, 3, 10 and 12 for the four keys, all different, so a mix-up between two of them would
  // show.
  textRect.sample = [](Component& c) { As<TQelFancyButton>(c).SetTextRect(TRect{2, 3, 12, 15}); };
  return {
      caption,
      textRect,
      Value<TQelFancyButton, std::string>("command", &TQelFancyButton::Command, &TQelFancyButton::SetCommand,
                                          std::string(), SkinWrite::UnlessDefault),
      Flags<TQelFancyButton, TQelFancyButtonStyles>(
          "style", &TQelFancyButton::Style, &TQelFancyButton::SetStyle, 0,
          {{"solid", fbsSolid}, {"raised", fbsRaised}, {"pressed", fbsPressed}}),
      ParentColorGroup(true),
      FontGroup(),
      Picture<TQelFancyButton>("normal", &TQelFancyButton::BmpNormal, &TQelFancyButton::SetBmpNormal),
      Picture<TQelFancyButton>("focused", &TQelFancyButton::BmpFocused, &TQelFancyButton::SetBmpFocused),
      Picture<TQelFancyButton>("pressed", &TQelFancyButton::BmpPressed, &TQelFancyButton::SetBmpPressed),
      Picture<TQelFancyButton>("disabled", &TQelFancyButton::BmpDisabled, &TQelFancyButton::SetBmpDisabled),
  };
}

}  // namespace ui
