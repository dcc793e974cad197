#pragma once
// TCustomQelBtn and TQelBtn: the push buttons of the dialogs. A windowed button the program draws itself, with two
// timed behaviours:
//  - auto-repeat: with AutoRepeatDelay > 0, holding the left button clicks once more after AutoRepeatDelay and
//    then every AutoRepeatRate until release or loss of focus (the release gives the ordinary click as well); a
//    click handler that is still running when the next tick comes is not entered again;
//  - delayed release: with DelayedUpTime > 0 the button keeps its pressed look that long after the release.
// A double click counts as a second press, so fast clicking gives one click per press.
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "ui/core/Canvas.h"
#include "ui/core/Control.h"
#include "ui/pages/ButtonTimer.h"

namespace ui {

// What a drawing request says about the button.
struct TQelBtnDrawItem {
  TRect Rect;
  bool Selected = false;  // drawn pressed
  bool Focused = false;
  bool Disabled = false;
};

using TDrawQelBtnEvent = std::function<void(Component& sender, Canvas& canvas, const TQelBtnDrawItem& item)>;

class TCustomQelBtn : public Control {
 public:
  explicit TCustomQelBtn(Component* owner);
  ~TCustomQelBtn() override;

  // Milliseconds; 0 turns auto-repeat off.
  int AutoRepeatDelay = 0;
  int AutoRepeatRate = 0;
  // Milliseconds the pressed look stays after the release; 0 for none.
  int DelayedUpTime = 0;
  // Called after the button has drawn itself.
  TDrawQelBtnEvent OnDrawButton;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // Set by the form while the button is its default button; a change repaints.
  bool Default() const { return default_; }
  void SetDefault(bool isDefault);

  // Where the button's timers come from; tests give their own clock.
  void SetTimerFactory(ButtonTimerFactory factory) { timerFactory_ = std::move(factory); }

  // Auto-repeat is running (the repeat timer exists).
  bool Repeating() const { return repeatTimer_ != nullptr; }
  // The pressed look is held after a release.
  bool DelayedUp() const { return delayedTimer_ != nullptr; }

 protected:
  // Draws the face; `item` tells pressed and focused. The base draws nothing.
  virtual void DrawButton(Canvas& canvas, const TQelBtnDrawItem& item);

  void Paint(Canvas& canvas) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  std::unique_ptr<ButtonTimer> MakeTimer();
  void StopRepeat();
  void RepeatTick();
  void DelayedTick();

  ButtonTimerFactory timerFactory_;
  std::unique_ptr<ButtonTimer> repeatTimer_;
  std::unique_ptr<ButtonTimer> delayedTimer_;
  bool repeating_ = false;  // a repeated click is running
  bool default_ = false;
  bool held_ = false;    // left button pressed on the button
  bool inside_ = false;  // the pointer is over the button while held
  bool spaceDown_ = false;
  std::string caption_;
};

class TQelBtn : public TCustomQelBtn {
 public:
  // The flat colour starts as clWindow.
  explicit TQelBtn(Component* owner);

  // A Tag of this value hides the caption; the default button then shows only a focus rectangle.
  static constexpr intptr_t kNoCaptionTag = 0x404040;

 protected:
  void DrawButton(Canvas& canvas, const TQelBtnDrawItem& item) override;
};

}  // namespace ui
