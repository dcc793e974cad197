#pragma once
// The desktop form as the callbacks see it: the target the libraries' callbacks send to (SetCallbackTarget), with
// what the handset terminals' events work on: the loaded terminal bindings, the state the events share with the
// form, and the form's handset steps.
#include <cstdint>

#include "app/callbacks/TerminalList.h"

namespace app {

class TCallbackTargetForm {
 public:
  // The loaded terminal bindings.
  TTerminalList Terminals;
  // GetTickCount of the last key typed on a handset (0: none); the misc timer dials 2000 ms after it.
  uint32_t PendingDialTick = 0;
  // Set while the profile dialog is open: handset hook events are ignored.
  bool TerminalEventsSuspended = false;
  // The tone the terminals play; -999 is none, so the next tone update sends one again.
  int32_t CurrentTone = -999;

  // Handset steps of the terminal events. Answers the ringing call (with an empty text) and returns true, or
  // returns false when no call rings.
  virtual bool AnswerRingingCall() = 0;
  // The dial-tone step of the tone update.
  virtual void UpdateDialTone() = 0;
  // Clicks the hang-up tool button, which releases the selected call.
  virtual void ClickHangUp() = 0;

 protected:
  ~TCallbackTargetForm() = default;
};

}  // namespace app
