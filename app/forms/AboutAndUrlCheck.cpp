// The desktop form's "About" menu item and its URL-check timer.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "ui/core/Application.h"

namespace app {

std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> TQVO_MainDesktopForm::DefaultAboutDialog;

// It sets the interval and the handler but starts nothing; EnableUrlCheckTimer does that.
bool TQVO_MainDesktopForm::InstallUrlCheck() {
  Timer_URLCheck.setInterval(100);
  QObject::connect(&Timer_URLCheck, &QTimer::timeout, [this] { ui::Guarded([&] { Timer_URLCheckTimer(); }); });
  return true;
}

void TQVO_MainDesktopForm::EnableUrlCheckTimer() { Timer_URLCheck.start(); }

// Looks again every 100 ms until the form is both visible and the active window, then stops the
// timer.
void TQVO_MainDesktopForm::Timer_URLCheckTimer() {
  if (isVisible() && isActiveWindow()) Timer_URLCheck.stop();
}

void TQVO_MainDesktopForm::About1Click() {
  // An unset factory and one that returns null end alike, in a log line.
  std::unique_ptr<ui::Form> dialog = CreateAboutDialog ? CreateAboutDialog(ui::Application::MainForm()) : nullptr;
  if (!dialog) {
    Log(7, "", {"About1Click", "no about dialog"});
    return;
  }
  dialog->ShowModal();
}

}  // namespace app
