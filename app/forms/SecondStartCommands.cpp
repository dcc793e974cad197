// The main window's step that carries out the command lines of later starts, and the desktop form's requests
// that only the test switches make.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/forms/SecondStart.h"
#include "app/globals/Globals.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/instance/QelFirst.h"
#include "base/settings/IniVariables.h"
#include "ui/core/Application.h"

#include <QApplication>

namespace app {

namespace {

// The line's command is the window's QUIT.
bool IsQuitLine(const std::string& CommandLine) {
  const TSecondStartCommand command = ParseSecondStartLine(CommandLine);
  return command.Kind == TSecondStartCommand::Dispatch && base::UpperCase(base::Trim(command.Command)) == "QUIT";
}

}  // namespace

void TQVO_Form_Main::TakeLaterStarts() {
  try {
    // The block holds one line at a time, and the next start waits for it to be taken: taken at once here, the
    // lines of starts that come while a dialog waits for the user are kept in their order, none lost. A program
    // on its way out (a log-off runs before the end) takes none: each goes back with its start, which starts the
    // program afresh once this one has ended.
    while (!ui::Application::Ending()) {
      const std::optional<base::InstanceCommand> command =
          TakeInstanceCommand ? TakeInstanceCommand() : base::TakeInstanceCommand();
      if (!command) return;
      // The start asked for the window (no "/nopopup"): a visible window comes to the front.
      if (command->Raise && isVisible()) {
        raise();
        activateWindow();
      }
      if (command->CommandLine.empty()) continue;
      Log(7, "", {"MainForm.Timer", "command line taken"});
      if (!IsQuitLine(command->CommandLine)) {
        LaterStarts.push_back(command->CommandLine);
        ScheduleTimer1();  // the window's timer carries it out
        continue;
      }
      // The program is asked to end: a dialog waiting for the user gives way, and what waited behind it is moot.
      if (!LaterStarts.empty())
        Log(3, "", {"MainForm.Timer", "WARNING", "command lines dropped for QUIT", std::to_string(LaterStarts.size())});
      LaterStarts.clear();
      ui::Application::CloseModalWindows();
      RunSecondStartLine(command->CommandLine);
    }
  } catch (const std::exception& e) {
    Log(1, "", {"MainForm.Timer", "General", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

void TQVO_Form_Main::LaterStartArrived() {
  // Through the message layer, whose hand-over between threads is our own (a queued call of the toolkit would
  // hand its functor over inside the toolkit's unseen locks).
  if (LaterStartWake != nullptr) platform::PostMessage(LaterStartWake, kLaterStartWakeMessage, 0, 0);
}

void TQVO_Form_Main::QueueLaterStart() {
  if (laterStartQueued_) return;
  laterStartQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        laterStartQueued_ = false;
        try {
          RunLaterStart();
        } catch (...) {
          Log(1, "", {"MainForm.Timer", "General", base::CurrentExceptionMessage()});
        }
      },
      Qt::QueuedConnection);
}

void TQVO_Form_Main::RunLaterStart() {
  if (!Started() || LaterStarts.empty() || ui::Application::Ending()) return;
  // A dialog waits for the user (a question a command line raised, a message box, the login): the lines wait
  // for it to close.
  if (QApplication::activeModalWidget() != nullptr) return;
  const std::string line = std::move(LaterStarts.front());
  LaterStarts.pop_front();
  RunSecondStartLine(line);
}

void TQVO_Form_Main::RunSecondStartLine(const std::string& CommandLine) {
  try {
    const TSecondStartCommand command = ParseSecondStartLine(CommandLine);
    if (command.Kind == TSecondStartCommand::None) return;
    if (command.Kind == TSecondStartCommand::Dispatch) {
      HandleCommand(command.Command);
      return;
    }
    // The test switches act only in a program started with "/debug": any start of the same user could send
    // them, and one of them offers the user a presence grant for a made-up watcher.
    if (!DebugMode || Desktop() == nullptr) {
      Log(3, "", {"MainForm.Timer", "test switch ignored"});
      return;
    }
    switch (command.Kind) {
      case TSecondStartCommand::DebugAuthorize:
        Desktop()->HandleWatcherRequest(ShortAlias("test_username"), "Test Username", "TransactionID", "EventID");
        break;
      case TSecondStartCommand::DebugCfnr:
        Desktop()->NoAnswer1Click();
        break;
      case TSecondStartCommand::DebugNewVersion:
        Desktop()->QueueCommand("NEW_VERSION", "", 0);
        break;
      case TSecondStartCommand::DebugBandwidth:
        Desktop()->AskBandwidthAgain();
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    Log(1, "", {"MainForm.Timer", "General", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

void TQVO_MainDesktopForm::AskBandwidthAgain() {
  Duties().BandwidthAsked = false;
  if (login_->LowBandwidth) login_->LowBandwidth->SetValue("");
}

}  // namespace app
