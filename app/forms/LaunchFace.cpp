// The desktop form's side of its start: the start-up timer's handler forwarded to the component, and the form as
// the component's host.
#include "app/forms/DesktopForm.h"

namespace app {

std::unique_ptr<TDesktopLaunch> TQVO_MainDesktopForm::MakeLaunch() {
  auto component =
      std::make_unique<TDesktopLaunch>(ComponentContext(), static_cast<TDesktopLaunchHost&>(*this), Terminals, *this);
  component->AddEventRows(eventTable_);
  return component;
}

void TQVO_MainDesktopForm::QVO_StartupTimerHandler() { launch_->QVO_StartupTimerHandler(); }

// ---- the form as the start's host ----

void TQVO_MainDesktopForm::StartUrlCheck() { EnableUrlCheckTimer(); }
void TQVO_MainDesktopForm::EnterLoggedOut() { OnLogout(); }
bool TQVO_MainDesktopForm::AccountLoggedIn() const { return SetupLoggedIn(); }
void TQVO_MainDesktopForm::ShowStartMessage(const std::string& Text) {
  if (ShowMessageBox) ShowMessageBox(Text);
}

}  // namespace app
