// The desktop form's system events: it logs off when the system suspends and logs in again when it resumes.
#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/globals/Globals.h"
#include "app/system/SleepWatch.h"
#include "ui/core/Application.h"

namespace app {

void TQVO_MainDesktopForm::WMPowerBroadcast(int32_t Code) {
  if (Code == 4) {
    Log(7, "", {"System suspending"});
    OnLogout();
  } else if (Code == 6 || Code == 7) {
    Log(7, "", {"Resumed from system suspend"});
    login_->ReloginAfterResume();
  }
}

void TQVO_MainDesktopForm::WatchSystemSleep(const QDBusConnection& System) {
  SleepWatch.reset();
  SleepWatch = std::make_shared<TSleepWatch>(
      System,
      [this](bool Suspending) {
        ui::Guarded([&] { WMPowerBroadcast(Suspending ? 4 : 7); });
      },
      [](const std::string& Why) {
        Log(3, "", {"SystemEvents", "suspend and resume are not followed (no logind)", Why});
      });
}

}  // namespace app
