// The "About" menu item and its URL-check timer, and the system's events: the desktop logs off when the system
// suspends and logs in again when it resumes.
#include <QGuiApplication>
#include <QWindow>

#include "app/desktop/DesktopTexts.h"
#include "app/duties/DesktopDuties.h"
#include "app/system/SleepWatch.h"
#include "ui/core/Application.h"

namespace app {

// The focus signal is connected once: while urlCheckWatch_ holds a connection, another call adds
// none. The check then runs at once as well, because a window that already has the focus sends no
// change.
void TDesktopDuties::EnableUrlCheckTimer() {
  if (!urlCheckWatch_ && qGuiApp != nullptr)
    urlCheckWatch_ = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &receiver_,
                                      [this] { ui::Guarded([&] { Timer_URLCheckTimer(); }); });
  Timer_URLCheckTimer();
}

void TDesktopDuties::Timer_URLCheckTimer() {
  // The first check that finds the face showing and active ends the watch. Emptying urlCheckWatch_
  // lets a later EnableUrlCheckTimer connect again.
  if (urlCheckWatch_ && host_.FaceShowingAndActive()) {
    QObject::disconnect(urlCheckWatch_);
    urlCheckWatch_ = {};
  }
}

void TDesktopDuties::About1Click() {
  std::unique_ptr<ui::Form> dialog = CreateAboutDialog ? CreateAboutDialog(ui::Application::MainForm()) : nullptr;
  if (!dialog) {
    Log(7, "", {"About1Click", "no about dialog"});
    return;
  }
  dialog->ShowModal();
}

// Codes other than 4, 6 and 7 are ignored. WatchSystemSleep sends 4 before the sleep and 7 after
// it.
void TDesktopDuties::WMPowerBroadcast(int32_t Code) {
  if (Code == 4) {
    Log(7, "", {"System suspending"});
    host_.OnLogout();
  } else if (Code == 6 || Code == 7) {
    Log(7, "", {"Resumed from system suspend"});
    host_.ReloginAfterResume();
  }
}

void TDesktopDuties::WatchSystemSleep(const QDBusConnection& System) {
  // The old watch is let go first; the assignment alone would build the new one while this pointer
  // still held the old.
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
