// What the call events of the desktop hand over to the form: the application window raised for an incoming call.
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"

namespace app {

void TQVO_MainDesktopForm::RestoreForIncomingCall() {
  ui::Form* main = MainWindowForm();
  if (main == nullptr || !main->isVisible()) return;
  if (main->isMinimized()) main->showNormal();
  main->raise();
}

}  // namespace app
