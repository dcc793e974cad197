/*
 * Fits a Qt widget into a toolkit control and keeps its size, focus, enabled state and colours in
 * step with it. A derived class calls Host to hand over the widget; until then the tab stop, look
 * and resize methods cope with having none. From then on an event filter sees the widget's events,
 * holding back input while the control is disabled and refreshing the look before a paint.
 */
#include "ui/standard/HostedControl.h"

#include <QEvent>

#include "ui/core/Canvas.h"

namespace ui {

HostedControl::HostedControl(Component* owner) : Control(owner, /*graphic=*/false) {}

void HostedControl::Host(QWidget* inner) {
  inner_ = inner;
  inner_->setParent(this);
  inner_->setGeometry(rect());
  setFocusProxy(inner_);
  // Qt hides a widget when its parent changes, so it has to be shown again.
  inner_->show();
  WatchInput(inner_);
  SetTabStop(tabStop_);
  SyncLook();
}

void HostedControl::SetTabStop(bool tabStop) {
  tabStop_ = tabStop;
  if (inner_) inner_->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void HostedControl::WatchInput(QWidget* w) {
  w->installEventFilter(this);
  for (QWidget* child : w->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool HostedControl::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
      // Returning true swallows the event. The inner widget mirrors only the control's own
      // Enabled, so a disabled parent has to be checked for here.
      if (!EffectivelyEnabled()) return true;
      break;
    case QEvent::Paint:
      // The inner widget covers the control, so Qt skips painting the control: colour changes are taken here.
      if (watched == inner_) SyncLook();
      break;
    default: break;
  }
  return Control::eventFilter(watched, event);
}

void HostedControl::SyncLook() {
  if (!inner_) return;
  if (inner_->isEnabled() != Enabled()) inner_->setEnabled(Enabled());
  QPalette pal = inner_->palette();
  const QColor back = ToQColor(Color(), &pal);
  const QColor text = ToQColor(Font().Color, &pal);
  bool changed = false;
  auto put = [&](QPalette::ColorRole role, const QColor& c) {
    // Only a real difference is applied. SyncLook runs on each paint of the inner widget, and
    // setting the palette there every time would keep asking for another paint.
    if (c.isValid() && pal.color(role) != c) {
      pal.setColor(role, c);
      changed = true;
    }
  };
  // With a black control and a white font, a light indicator gets a white Base and black Text,
  // while Window stays black and WindowText white.
  put(QPalette::Base, lightIndicator_ ? QColor(Qt::white) : back);
  put(QPalette::Window, back);
  put(QPalette::Button, back);
  put(QPalette::Text, lightIndicator_ ? QColor(Qt::black) : text);
  put(QPalette::WindowText, text);
  put(QPalette::ButtonText, text);
  if (changed) {
    inner_->setPalette(pal);
    inner_->setAutoFillBackground(true);
  }
}

void HostedControl::Paint(Canvas& canvas) {
  // Colour changes come here through update(); the inner widget follows them before it paints.
  SyncLook();
  canvas.FillRect({0, 0, Width(), Height()});
}

void HostedControl::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  if (inner_) inner_->setGeometry(rect());
}

}  // namespace ui
