/*
 * Brings a handset event from the plug-in's thread to the GUI thread and acts on it there. The
 * callback first collects the matching bindings, then sends one blocking message per binding once
 * the search is over. The handler turns hook events into answering, hanging up and tone changes,
 * and key events into typing in Edit_PhoneNum. Exceptions caught on either path are logged through
 * one helper, which must run inside a catch block.
 */
#include "app/callbacks/TerminalEvents.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <exception>
#include <string>

#include "app/callbacks/CallbackTargetForm.h"
#include "app/callbacks/LibraryCallbacks.h"
#include "app/callbacks/TerminalList.h"
#include "app/desktop/MainWindowView.h"
#include "base/Exceptions.h"
#include "platform/Clock.h"
#include "ui/core/Form.h"
#include "ui/standard/Edit.h"

namespace app {
namespace {

// "<label>", "EXCEPTION"[, step], class, message.
void LogTerminalException(const char* label, const char* step = nullptr) {
  const std::string cls = base::CurrentExceptionClassName();
  const std::string message = base::CurrentExceptionMessage();
  if (step)
    CallbackLog(1, "", {label, "EXCEPTION", step, cls, message});
  else
    CallbackLog(1, "", {label, "EXCEPTION", cls, message});
}

ui::TEdit* PhoneNumberEdit() {
  ui::Form* window = MainWindowForm();
  if (!window) return nullptr;
  return dynamic_cast<ui::TEdit*>(window->FindComponentDeep("Edit_PhoneNum"));
}

void ClearPhoneNumber() {
  if (ui::TEdit* edit = PhoneNumberEdit()) edit->SetText("");
}

// The key as the edit would get it from the keyboard.
void TypeIntoPhoneNumber(char key) {
  ui::TEdit* edit = PhoneNumberEdit();
  if (!edit) return;
  const QString text(QChar::fromLatin1(key));
  // The key code is 0 because the line edit inserts the event's text, not its code. sendEvent
  // delivers before it returns, so the event can live on the stack.
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
  QCoreApplication::sendEvent(edit->LineEdit(), &press);
  QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
  QCoreApplication::sendEvent(edit->LineEdit(), &release);
}

void BringApplicationToFront() {
  ui::Form* window = MainWindowForm();
  if (!window) return;
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace

void TKZT_EventCallback(int32_t Event, void* Terminal) {
  try {
    // The search holds the list's lock (and the form cannot go meanwhile); the passes keep each binding until its
    // event is served.
    platform::HWND window = nullptr;
    TTerminalList::TFound found;
    WithCallbackTarget([&](TCallbackTargetForm* form, platform::HWND target) {
      if (!form || !target) return;
      window = target;
      found = form->Terminals.Find(Terminal);
    });
    // Without a form or a match the list is empty and nothing is sent, so a null window is never
    // used.
    for (auto& [binding, pass] : found)
      platform::SendMessage(window, WM_KZT_EVENT, static_cast<platform::WPARAM>(static_cast<intptr_t>(Event)),
                            reinterpret_cast<platform::LPARAM>(binding));
  } catch (...) {
    LogTerminalException("KZT_Event");
  }
}

void KZT_EVENT(TCallbackTargetForm& Form, int32_t Event, TQVO_KZT_Library& Binding) {
  CallbackLog(7, "KZT", {"KZT_EVENT", std::to_string(Event)});
  // Mapped before the range test below: 106 lies within 32 to 127 and would type "j", while -120
  // lies outside and would be ignored.
  if (Event == KZT_EVENT_KEY_STAR) Event = '*';
  if (Event == KZT_EVENT_KEY_HASH) Event = '#';

  if (Event == KZT_EVENT_OFF_HOOK) {
    if (Form.TerminalEventsSuspended) return;
    Form.CurrentTone = -999;
    Binding.OffHook = true;
    BringApplicationToFront();
    bool answered = false;
    try {
      answered = Form.AnswerRingingCall();
    } catch (...) {
      // The return leaves OffHook true and skips both the clearing of the number and the dial tone
      // update.
      LogTerminalException("KZT_Notify", "Answer");
      return;
    }
    if (!answered) {
      ClearPhoneNumber();
      Form.UpdateDialTone();
    }
  } else if (Event == KZT_EVENT_ON_HOOK) {
    if (Form.TerminalEventsSuspended) return;
    Form.CurrentTone = -999;
    Binding.OffHook = false;
    Form.ClickHangUp();
    ClearPhoneNumber();
  } else if (Event >= 32 && Event <= 127) {
    TypeIntoPhoneNumber(static_cast<char>(Event));
    // Only keys set the tick, and they do so even when no edit was found.
    Form.PendingDialTick = platform::GetTickCount();
  }
}

}  // namespace app
