/*
 * Stops the text cursor's blinking once a single-shot timer runs out without input, and starts it
 * again on the next input. Seen restarts the timer through Wake for each key, click or
 * input-method event, and Rest saves the flash time that Wake or the destructor later puts back.
 */
#include "ui/core/CursorBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace ui {

TCursorBlinkRest::TCursorBlinkRest() {
  timer_.setSingleShot(true);
  timer_.setInterval(kRestAfterMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Rest(); });
  timer_.start();
}

TCursorBlinkRest::~TCursorBlinkRest() {
  if (resting_ && qGuiApp != nullptr) QGuiApplication::styleHints()->setCursorFlashTime(flashMs_);
}

void TCursorBlinkRest::Seen(const QEvent& Event) {
  switch (Event.type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::InputMethod:
      Wake();
      break;
    default:
      break;
  }
}

void TCursorBlinkRest::Wake() {
  if (resting_) {
    resting_ = false;
    if (qGuiApp != nullptr) QGuiApplication::styleHints()->setCursorFlashTime(flashMs_);
  }
  timer_.start();
}

void TCursorBlinkRest::Rest() {
  timer_.stop();
  // Resting twice would save the 0 set below as the flash time to give back, and the blink would
  // never return.
  if (resting_ || qGuiApp == nullptr) return;
  flashMs_ = QGuiApplication::styleHints()->cursorFlashTime();
  if (flashMs_ <= 0) return;  // the desktop has the blink off already
  resting_ = true;
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

}  // namespace ui
