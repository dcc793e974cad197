/*
 * Defines the shared form pointers and debug switch, initially null and off.
 */
#include "app/globals/Globals.h"

namespace app {

TQVO_Form_Main* MainWindow = nullptr;
TQVO_MainDesktopForm* DesktopForm = nullptr;
TQVO_LinesForm* LinesWindow = nullptr;
bool DebugMode = false;

}  // namespace app
