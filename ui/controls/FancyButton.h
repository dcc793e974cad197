#pragma once
// TQelFancyButton: the skin's picture button. A windowless control that paints one of four pictures by its state
// (normal, hover, pressed, disabled), or a one-pixel raised or sunken frame when it has no picture, with an optional
// caption on top. It never takes the keyboard focus; BmpFocused is the hover picture.
#include <string>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/core/SkinProperty.h"
#include "ui/graphics/Bitmap.h"

namespace ui {

enum TQelFancyButtonStyle : uint8_t { fbsSolid = 1, fbsRaised = 2, fbsPressed = 4 };
using TQelFancyButtonStyles = uint8_t;

class TQelFancyButton : public Control {
 public:
  explicit TQelFancyButton(Component* owner);
  static std::vector<SkinProperty> SkinProperties();
  // OnDestroy runs first; an exception out of it is dropped and the button goes all the same.
  ~TQelFancyButton() override;

  TQelFancyButtonStyles Style() const { return style_; }
  void SetStyle(TQelFancyButtonStyles style);

  // The button keeps its own copies of the pictures.
  const Bitmap& BmpNormal() const { return normal_; }
  const Bitmap& BmpFocused() const { return focused_; }
  const Bitmap& BmpPressed() const { return pressed_; }
  const Bitmap& BmpDisabled() const { return disabled_; }
  void SetBmpNormal(const Bitmap& b);
  void SetBmpFocused(const Bitmap& b);
  void SetBmpPressed(const Bitmap& b);
  void SetBmpDisabled(const Bitmap& b);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // Where the caption goes, in client coordinates; a rectangle of zero width means the whole button.
  const TRect& TextRect() const { return textRect_; }
  void SetTextRect(const TRect& r);
  // A toggle button flips Down on each press.
  bool Toggle = false;
  bool Down() const { return down_; }
  void SetDown(bool down);
  bool MouseInside() const { return mouseInside_; }

  TNotifyEvent OnDestroy;

  void Click() override;

 protected:
  void Paint(Canvas& canvas) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseEnter() override;
  void MouseLeave() override;

 private:
  void DrawPicture(Canvas& canvas, const Bitmap& b, int shift);

  TQelFancyButtonStyles style_ = 0;
  Bitmap normal_, focused_, pressed_, disabled_;
  std::string caption_;
  TRect textRect_;
  bool down_ = false;
  bool mouseInside_ = false;
  bool leftHeld_ = false;
};

}  // namespace ui
