// The main window's step that carries out the command lines of later starts, and the desktop form's requests
// that only the test switches make.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/forms/SecondStart.h"
#include "app/startup/Globals.h"
#include "base/Exceptions.h"
#include "base/instance/QelFirst.h"
#include "base/settings/IniVariables.h"

namespace app {

void TQVO_Form_Main::TakeSecondStartCommand() {
  if (!Started()) return;
  try {
    const std::optional<base::InstanceCommand> command = base::TakeInstanceCommand();
    if (!command) return;
    // The start asked for the window (no "/nopopup"): a visible window comes to the front.
    if (command->Raise && isVisible()) {
      raise();
      activateWindow();
    }
    if (command->CommandLine.empty()) return;
    Log(7, "", {"MainForm.Timer", "command line taken"});
    RunSecondStartLine(command->CommandLine);
  } catch (const std::exception& e) {
    Log(1, "", {"MainForm.Timer", "General", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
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
    if (!DebugMode || DesktopForm == nullptr) {
      Log(3, "", {"MainForm.Timer", "test switch ignored"});
      return;
    }
    switch (command.Kind) {
      case TSecondStartCommand::DebugAuthorize:
        DesktopForm->HandleWatcherRequest(ShortAlias("test_username"), "Test Username", "TransactionID", "EventID");
        break;
      case TSecondStartCommand::DebugCfnr:
        DesktopForm->NoAnswer1Click();
        break;
      case TSecondStartCommand::DebugNewVersion:
        DesktopForm->QueueCommand("NEW_VERSION", "", 0);
        break;
      case TSecondStartCommand::DebugBandwidth:
        DesktopForm->AskBandwidthAgain();
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    Log(1, "", {"MainForm.Timer", "General", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

void TQVO_MainDesktopForm::AskBandwidthAgain() {
  BandwidthAsked = false;
  if (LowBandwidth) LowBandwidth->SetValue("");
}

}  // namespace app
