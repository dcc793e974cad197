/*
 * Turns mouse, keyboard and focus events into clicks and a pressed look for a self-drawn push
 * button, and paints it through the platform style. The event handlers change a few flags and two
 * timers, then ask for a redraw; Paint condenses that state into a draw item and hands it to the
 * virtual DrawButton, then to OnDrawButton. A timer's mere existence is state here: one means
 * clicks are repeating, the other that the pressed look outlasts the release. Clicks may run code
 * that destroys the button, so members are touched afterwards only behind a QPointer check.
 */
#include "ui/pages/QelBtn.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionButton>

namespace ui {

TCustomQelBtn::TCustomQelBtn(Component* owner) : Control(owner) {
  setFocusPolicy(Qt::StrongFocus);
  SetBounds(0, 0, 75, 25);
}

TCustomQelBtn::~TCustomQelBtn() {
  repeatTimer_.reset();
  delayedTimer_.reset();
}

void TCustomQelBtn::SetCaption(const std::string& caption) {
  caption_ = caption;
  update();
}

void TCustomQelBtn::SetDefault(bool isDefault) {
  if (default_ == isDefault) return;
  default_ = isDefault;
  update();
}

std::unique_ptr<ButtonTimer> TCustomQelBtn::MakeTimer() {
  return timerFactory_ ? timerFactory_() : MakeEventLoopTimer();
}

void TCustomQelBtn::StopRepeat() { repeatTimer_.reset(); }

void TCustomQelBtn::RepeatTick() {
  // The timer was started with AutoRepeatDelay, so the first tick switches it to the repeat rate:
  // with 400 and 50, clicks come at 400, 450, 500 ms. Setting it on each tick lets a changed rate
  // take hold during a press.
  if (repeatTimer_) repeatTimer_->SetInterval(AutoRepeatRate);
  // A click handler that runs its own event loop can let the next tick in; that tick is dropped,
  // not queued.
  if (repeating_) return;
  repeating_ = true;
  QPointer<TCustomQelBtn> self(this);
  GuardedCall([&] { Click(); });
  if (self) repeating_ = false;
}

void TCustomQelBtn::DelayedTick() {
  delayedTimer_.reset();
  update();
}

void TCustomQelBtn::mousePressEvent(QMouseEvent* e) {
  // Decided before the base handler runs, since that may change the enabled state or destroy the
  // button.
  const bool left = e->button() == Qt::LeftButton && EffectivelyEnabled();
  QPointer<TCustomQelBtn> self(this);
  Control::mousePressEvent(e);
  if (!self || !left) return;
  held_ = true;
  inside_ = true;
  if (AutoRepeatDelay > 0) {
    repeatTimer_ = MakeTimer();
    repeatTimer_->OnTimer = [this] { RepeatTick(); };
    repeatTimer_->Start(AutoRepeatDelay);
  }
  repaint();
}

void TCustomQelBtn::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of a fast double click is a press like the first.
  QMouseEvent press(QEvent::MouseButtonPress, e->position(), e->globalPosition(), e->button(), e->buttons(),
                    e->modifiers());
  mousePressEvent(&press);
  // The handler above worked on a copy, so the original event has to be accepted separately.
  e->accept();
}

void TCustomQelBtn::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    StopRepeat();
    if (held_ && DelayedUpTime > 0) {
      delayedTimer_ = MakeTimer();
      delayedTimer_->OnTimer = [this] { DelayedTick(); };
      delayedTimer_->Start(DelayedUpTime);
    }
    held_ = false;
    inside_ = false;
    update();
  }
  Control::mouseReleaseEvent(e);
}

void TCustomQelBtn::mouseMoveEvent(QMouseEvent* e) {
  if (held_) {
    const bool inside = rect().contains(e->position().toPoint());
    // Redraws only when the pointer crosses the edge: dragging out raises the button, dragging
    // back presses it again.
    if (inside != inside_) {
      inside_ = inside;
      update();
    }
  }
  Control::mouseMoveEvent(e);
}

void TCustomQelBtn::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && EffectivelyEnabled()) {
    spaceDown_ = true;
    update();
    e->accept();
    return;
  }
  Control::keyPressEvent(e);
}

void TCustomQelBtn::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && spaceDown_) {
    // Cleared before the click, so the button is already up while the handler runs, and no member
    // is needed after it.
    spaceDown_ = false;
    update();
    e->accept();
    GuardedCall([&] { Click(); });
    return;
  }
  Control::keyReleaseEvent(e);
}

void TCustomQelBtn::focusOutEvent(QFocusEvent* e) {
  StopRepeat();
  // A space released after the focus has gone must not click.
  spaceDown_ = false;
  Control::focusOutEvent(e);
  update();
}

void TCustomQelBtn::focusInEvent(QFocusEvent* e) {
  Control::focusInEvent(e);
  update();
}

void TCustomQelBtn::Paint(Canvas& canvas) {
  TQelBtnDrawItem item;
  item.Rect = {0, 0, Width(), Height()};
  // A held pressed look (delayed release) draws as pressed.
  item.Selected = (held_ && inside_) || spaceDown_ || delayedTimer_ != nullptr;
  item.Focused = hasFocus();
  item.Disabled = !EffectivelyEnabled();
  DrawButton(canvas, item);
  Fire(OnDrawButton, *this, canvas, item);
}

void TCustomQelBtn::DrawButton(Canvas&, const TQelBtnDrawItem&) {}

// ---------------------------------------------------------------------------------------------------------------

TQelBtn::TQelBtn(Component* owner) : TCustomQelBtn(owner) { SetColor(clWindow); }

void TQelBtn::DrawButton(Canvas& canvas, const TQelBtnDrawItem& item) {
  canvas.Font = Font();
  // The platform's button face, pressed or raised, with the default frame when focused or the default button.
  QStyleOptionButton opt;
  opt.initFrom(this);
  opt.rect = item.Rect.ToQRect();
  opt.state |= item.Selected ? QStyle::State_Sunken : QStyle::State_Raised;
  if (item.Focused) opt.state |= QStyle::State_HasFocus;
  if (item.Focused || Default()) opt.features |= QStyleOptionButton::DefaultButton;
  if (item.Disabled) opt.state &= ~QStyle::State_Enabled;
  style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &canvas.Painter(), this);
  TRect r = TRect::From(style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this));

  // The flat colour inside the face, one pixel in from its top-left edge.
  r.Left += 1;
  r.Top += 1;
  canvas.Pen = {Color(), 1, PenStyle::Solid};
  canvas.Brush = {Color(), BrushStyle::Solid};
  canvas.Rectangle(r.Left, r.Top, item.Selected ? r.Right - 2 : r.Right - 1, r.Bottom - 1);
  // Without this the dotted frame below would be filled with the face colour.
  canvas.Brush.Style = BrushStyle::Clear;

  std::string text = Caption();
  if (Tag() == kNoCaptionTag) {
    text.clear();
    if (Default()) {
      canvas.Pen = {clWindowFrame, 1, PenStyle::Dot};
      canvas.Rectangle(r.Left + 4, r.Top + 4, r.Right - 4, r.Bottom - 4);
    }
  }
  if (text.empty()) return;
  // DT_CALCRECT overwrites the rectangle it is given with the measured size, so a copy keeps r for
  // the centring.
  TRect extent = r;
  canvas.DrawText(text, extent, DT_CALCRECT | DT_CENTER | DT_EXPANDTABS);
  const int w = extent.Width(), h = extent.Height();
  // Centres the measured text in r: for r from 4 to 70 and a text 20 wide, the left edge is (74 -
  // 20) / 2 = 27 and the right 47.
  TRect place{(r.Left + r.Right - w) / 2, (r.Top + r.Bottom - h) / 2, 0, 0};
  place.Right = place.Left + w;
  place.Bottom = place.Top + h;
  canvas.DrawText(text, place, DT_CENTER | DT_EXPANDTABS);
}

}  // namespace ui
