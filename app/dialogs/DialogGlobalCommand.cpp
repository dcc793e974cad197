// The dialogs whose commands are global hand them to the main window's handler; while no main window exists (a
// dialog made before it, or after it is freed) they stay unhandled and the engine's built-in commands run.
#include "app/dialogs/DialogFrame.h"
#include "app/forms/MainWindow.h"
#include "app/startup/Globals.h"

namespace app {

void DialogGlobalCommand(ui::TQelSkinEngine& sender, const std::string& controlName, const std::string& command,
                         std::string& response, bool& handled) {
  if (MainWindow) MainWindow->HandleCommand_Global(&sender, controlName, command, response, handled);
}

}  // namespace app
