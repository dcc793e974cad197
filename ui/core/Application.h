#pragma once
// The application object of the forms and the guard that keeps exceptions out of Qt's event loop.
//
// Every handler a control calls runs through Guarded(): an exception that leaves it goes to
// Application::HandleException and the loop goes on. The application object also catches whatever reaches its
// event delivery (queued calls, timers, events of plain Qt widgets), so no exception ever unwinds through Qt.
//
// HandleException logs the exception at level 0 and then hands it to OnException when that is set; otherwise it
// shows it in a message box, unless message boxes are turned off (headless runs). EAbort is the silent exception:
// it ends a handler and is neither logged nor shown.
#include <QApplication>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "ui/core/CursorBlink.h"

namespace ui {

class Form;

BASE_EXCEPTION_CLASS(EAbort, base::Exception);

// Raises the silent exception.
[[noreturn]] void Abort();

class Application : public QApplication {
 public:
  // Creates the Qt application and attaches the GUI thread's message queue to its event loop, so message windows
  // of this thread are served while Qt runs.
  Application(int& argc, char** argv);
  ~Application() override;

  // The application object, or null before it exists.
  static Application* Instance();

  // What to do with an exception that reached the application instead of showing it. It must not throw; an
  // exception out of it is logged and dropped.
  static void SetOnException(std::function<void(const std::exception&)> handler);
  static bool HasOnException();
  // Message boxes for exceptions without an OnException handler (on by default).
  static void SetShowExceptions(bool show);

  // The one place exceptions out of handlers end up. Call it from a catch block (it rethrows the current exception
  // to look at it) or give it the exception.
  static void HandleException(std::exception_ptr error);

  // Termination checks: asked in the order they were added whenever the application is asked to end; one that
  // answers false keeps it running. Add returns an id for Remove.
  static int AddTerminateCheck(std::function<bool()> check);
  static void RemoveTerminateCheck(int id);
  // Asks the termination checks (stopping at the first refusal); when all agree, the event loops end with exit
  // code 0. True when the application was told to end.
  static bool Terminate();
  // True once Terminate was asked, whether or not a check put the end off: waits that let the event loop run
  // stop waiting, and a loop not started yet is not started.
  static bool Ending();
  // Ends every modal dialog that is open: a form as cancelled, a dialog as rejected, any other window closed.
  // Each ends when control returns to its loop.
  static void CloseModalWindows();

  // The application's main form (the program's first form). Closing it with any action but caNone ends the
  // application (Terminate) instead of hiding or freeing it. Cleared by itself when the form goes.
  static void SetMainForm(Form* form);
  static Form* MainForm();

  // The text cursor's blink, resting after a while without input.
  TCursorBlinkRest& CursorBlink() { return *cursorBlink_; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  std::unique_ptr<TCursorBlinkRest> cursorBlink_;
};

// Runs `f`; an exception out of it goes to Application::HandleException. True when `f` returned normally.
template <class F>
bool Guarded(F&& f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    Application::HandleException(std::current_exception());
    return false;
  }
}

}  // namespace ui
