#pragma once
// The text cursor's blink rests after a while without input, as desktops have it (10 s): the toolkit's cursor
// flash time goes to 0, which leaves the focused field's cursor shown and steady with no blink timer running, and
// comes back with the next key press, click or input-method text in the program's windows. An inactive window does
// not blink anyway. GUI thread only; made by the application object.
#include <QTimer>

class QEvent;

namespace ui {

class TCursorBlinkRest {
 public:
  static constexpr int kRestAfterMs = 10000;

  TCursorBlinkRest();
  // Gives the flash time back when it rests.
  ~TCursorBlinkRest();
  TCursorBlinkRest(const TCursorBlinkRest&) = delete;
  TCursorBlinkRest& operator=(const TCursorBlinkRest&) = delete;

  // Every event the application delivers: input wakes the blink and puts the rest off.
  void Seen(const QEvent& Event);
  // What the timer does: the blink rests.
  void Rest();
  bool Resting() const { return resting_; }
  // The rest's timer: running while the blink goes on.
  const QTimer& Timer() const { return timer_; }

 private:
  void Wake();

  QTimer timer_;
  int flashMs_ = 0;  // the flash time to give back
  bool resting_ = false;
};

}  // namespace ui
