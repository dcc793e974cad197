#pragma once
// TQVO_MainDesktopForm: the hidden form that drives login, calls, presence, chat, contacts and file transfer. Its
// start-up timer, work queue and handlers arrive with the issues that build them; the start-up makes it second.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/callbacks/TerminalList.h"
#include "platform/Messages.h"
#include "ui/core/Form.h"

namespace app {

class TQVO_MainDesktopForm : public ui::Form {
 public:
  explicit TQVO_MainDesktopForm(ui::Component* owner);
  ~TQVO_MainDesktopForm() override;

  std::string ClassName() const override { return "TQVO_MainDesktopForm"; }

  // The window the libraries' and plug-ins' callbacks send to (app/callbacks); owned by the GUI thread.
  platform::HWND Handle() const { return handle_; }
  // The handler of one of the window's messages (WM_VKR_EVENT, WM_WBQ_CONTACT, ...); a message without one
  // answers 0. An exception of a handler is logged with its message's label and answers 0.
  using TMessageHandler = std::function<platform::LRESULT(platform::WPARAM, platform::LPARAM)>;
  void SetMessageHandler(platform::UINT msg, TMessageHandler handler);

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
  bool AnswerRingingCall();
  // The dial-tone step of the tone update.
  void UpdateDialTone();
  // Clicks the hang-up tool button, which releases the selected call.
  void ClickHangUp();

 private:
  platform::LRESULT WindowProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);

  platform::HWND handle_ = nullptr;
  std::map<platform::UINT, TMessageHandler> handlers_;
};

}  // namespace app
