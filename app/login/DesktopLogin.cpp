// The log-in's making and going: its folder of libraries, its menu items and label on the owning form, its window
// messages and timers, and the application's end check that waits for a log-off.
#include "app/login/DesktopLogin.h"

#include <cstdint>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "base/Exceptions.h"
#include "base/DateTime.h"
#include "platform/Process.h"
#include "ui/core/Application.h"
#include "ui/core/Form.h"
#include "ui/standard/Menus.h"
#include "ui/standard/Panel.h"

namespace app {

TDesktopLogin::TDesktopLogin(const TDesktopContext& Context, TDesktopLoginHost& Host, ui::Form& Owner)
    : TDesktopComponent(Context), host_(Host) {
  libraryFolder_ = platform::ProgramFolder();
  libraryLoader_ = std::make_unique<TFolderLibraryLoader>(libraryFolder_);
  for (const char* name : {"File1Item1", "File1Item3", "File1Item4", "File1Item6", "View1", "Tools1", "Call1"}) {
    auto* item = new ui::TMenuItem(&Owner);
    item->SetName(name);
    // The form owns the items; LoginMenuItems keeps plain pointers to them for switching them
    // together.
    item->Enabled = false;
    LoginMenuItems.push_back(item);
  }
  Llogin = new ui::TPanel(&Owner);
  Llogin->SetName("Llogin");
  Llogin->SetCaption("Click here to log in");
  host_.SetMessageHandler(WM_XQT_LOGIN, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    // The result travels in an unsigned WParam; the way through intptr_t brings a negative one
    // back, so all bits set becomes -1. The text is read through the pointer in l and must still
    // exist while this runs.
    XQT_LoginEvent(static_cast<int32_t>(static_cast<intptr_t>(w)), reinterpret_cast<const char*>(l));
    return 0;
  });
  host_.SetMessageHandler(WM_BLOCKED_USERS_FETCHED, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    BlockedUsersFetched(static_cast<uint32_t>(w));
    return 0;
  });
  LocalNow = [] { return static_cast<double>(base::Now()); };
  Timer_PeriodicRestart.setInterval(kPeriodicRestartStepMs);
  QObject::connect(&Timer_PeriodicRestart, &QTimer::timeout, [this] {
    Timer_PeriodicRestartTimer();
    // The tick may have stopped the timer, and start() below would set it going again.
    if (!Timer_PeriodicRestart.isActive()) return;
    try {
      const int next = PeriodicRestartNextMs();
      // Restarted only for a changed interval: at 1000 ms with the next duty 60000 ms off it
      // starts anew with 60000, while an equal value lets it run on.
      if (Timer_PeriodicRestart.interval() != next) Timer_PeriodicRestart.start(next);
    } catch (...) {
      // The timer keeps its present interval, so the next tick works the interval out again.
      Log(1, "", {"PeriodicRestartTimer", "EXCEPTION", base::CurrentExceptionMessage()});
    }
  });
  Timer_PeriodicRestart.start();
  endCheck_ = ui::Application::AddTerminateCheck([this] { return EndAfterLogOff(); });
}

TDesktopLogin::~TDesktopLogin() {
  // The check captured this and must not outlive the object; 0 means none is held.
  if (endCheck_ != 0) ui::Application::RemoveTerminateCheck(endCheck_);
}

}  // namespace app
