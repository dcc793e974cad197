// stand-in (lead reconciles): the main window's global command handler is being built beside this; until it is
// here the dialogs' commands stay unhandled, so the engine's built-in commands (START:, CLOSE, ...) still run.
#include "app/dialogs/DialogFrame.h"

namespace app {

void DialogGlobalCommand(ui::TQelSkinEngine&, const std::string&, const std::string&, std::string&, bool&) {}

}  // namespace app
