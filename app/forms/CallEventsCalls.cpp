// What the call events of the desktop hand over to the form: the application window raised for an incoming call.
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"

namespace app {

void TQVO_MainDesktopForm::RestoreForIncomingCall() {
  if (MainWindow == nullptr || !MainWindow->isVisible()) return;
  if (MainWindow->isMinimized()) MainWindow->showNormal();
  MainWindow->raise();
}

}  // namespace app
