// The dialogs whose commands are global hand them to the main window's handler; while no main window exists (a
// dialog made before it, or after it is freed) they stay unhandled and the engine's built-in commands run.
#include "app/desktop/MainWindowView.h"
#include "app/dialogs/DialogFrame.h"

namespace app {

void DialogGlobalCommand(ui::TQelSkinEngine& sender, const std::string& controlName, const std::string& command,
                         std::string& response, bool& handled) {
  if (TMainWindowView* view = MainWindowView())
    view->HandleCommand_Global(&sender, controlName, command, response, handled);
}

}  // namespace app
