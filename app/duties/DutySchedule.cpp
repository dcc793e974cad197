// When the misc timer runs: every 100 ms while one of its steps has work on each tick (a log-in stage, a queued
// command, a pending dial, a conference member to place, ...), else once the next duty with a time of its own falls
// due (service refresh, subscriptions, message of the day, the re-registration watchdog, a warning's end, a call's
// time-out or recording, ...), and not at all when nothing is due. The event loop asks again each time it wakes and
// before it waits, so whatever gives a step work (an event, a command, a log-in request, a dial, a call's new
// state) arms the timer at once, whoever set it. The load test runs beside the 100 ms steps and while a call is on:
// it measures how late the loop serves its ticks.
#include <QAbstractEventDispatcher>
#include <QDBusConnection>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/desktop/DesktopTexts.h"
#include "app/duties/DesktopDuties.h"
#include "app/system/SleepWatch.h"
#include "base/Exceptions.h"
#include "ui/core/Application.h"

namespace app {
namespace {

// The nearer of two due ticks, taken relative to Now across the tick's wrap.
void Nearer(std::optional<uint32_t>& Due, uint32_t Now, uint32_t Tick) {
  if (!Due || static_cast<int32_t>(Tick - Now) < static_cast<int32_t>(*Due - Now)) Due = Tick;
}

}  // namespace

std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> TDesktopDuties::DefaultBandwidthDialog;
std::function<std::unique_ptr<ui::Form>(ui::Component* Owner)> TDesktopDuties::DefaultAboutDialog;

TDesktopDuties::TDesktopDuties(const TDesktopContext& Context, TDesktopDutiesHost& Host)
    : TDesktopComponent(Context), host_(Host) {
  Timer_CPUTest.setInterval(100);
  QObject::connect(&Timer_CPUTest, &QTimer::timeout, [this] { ui::Guarded([&] { Timer_CPUTestTimer(); }); });
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
    scheduleWake_ =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &Timer_CPUTest, [this] { ScheduleMiscTimer(); });
    scheduleBlock_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &Timer_CPUTest, [this] {
      ScheduleMiscTimer();
      ui::Guarded([&] { RideCpuProbe(); });
    });
  }
  QVO_MiscTimer.start();  // the first tick shows the start-up picture
  // The system bus once the desktop runs, so its creation itself logs nothing of it.
  QTimer::singleShot(0, &receiver_, [this] {
    if (!SleepWatch) WatchSystemSleep(QDBusConnection::systemBus());
  });
}

TDesktopDuties::~TDesktopDuties() { EndSchedule(); }

void TDesktopDuties::EndSchedule() {
  QObject::disconnect(scheduleWake_);
  QObject::disconnect(scheduleBlock_);
  QVO_MiscTimer.stop();
  Timer_CPUTest.stop();
}

void TDesktopDuties::MiscTimerTick() {
  host_.QVO_MiscTimerTimer();
  watchScanned_ = false;  // the renewal step may have renewed some
  ScheduleMiscTimer();
}

bool TDesktopDuties::MiscStepsBusy() {
  if (ShowStartupPicture || CpuLoad > 80) return true;                                        // steps 1, 18
  if (host_.LoginStagesWaiting()) return true;                                                // steps 3 to 5
  TCallbackTargetForm& terminals = host_.Terminals();
  if (terminals.PendingDialTick != 0 || (host_.LoggedIn() && host_.HasDialAfterLogin())) return true;  // step 6
  if (!BandwidthAsked && host_.LoggedIn()) return true;                                       // step 15
  if (ConferenceMembersWaiting()) return true;                                                // step 9
  if (host_.TonesEnabled() && host_.WantedDialTone() != terminals.CurrentTone) return true;         // step 7
  return host_.StatusPanelText() + " " + host_.RegistrationPanelText() != InfoText;           // step 12
}

std::optional<uint32_t> TDesktopDuties::MiscNextDue() {
  const uint32_t now = Now();
  std::optional<uint32_t> due;
  uint32_t queued = 0;
  if (WorkQueue.NextDue(queued)) Nearer(due, now, queued);    // step 2
  if (host_.SubscribeEnabled() && host_.ImLibrary() != nullptr) {  // step 8
    // The contacts' own due times are looked at again at most once a second: the list may hold thousands.
    if (!watchScanned_ || now - watchScanTick_ >= 1000) {
      watchScanned_ = true;
      watchScanTick_ = now;
      watchDue_ = host_.NextWatchDue(now);
    }
    if (watchDue_) {
      const uint32_t round = WatchRoundTick + kWatchRoundMs + 1;
      Nearer(due, now, static_cast<int32_t>(*watchDue_ - round) > 0 ? *watchDue_ : round);
    }
  }
  CallDuesInto(due, now);  // steps 9, 10
  if (const uint32_t ring = host_.RingStartTick(); ring != 0)
    Nearer(due, now, ring + host_.RingDuration() + 1);  // step 16
  if (host_.LoggedIn()) {
    Nearer(due, now, host_.ServiceRefreshTick() + host_.ServiceRefreshInterval() + 1);  // step 11
    Nearer(due, now, MessageOfTheDayTick + 10001);                                       // step 13
    if (!NumberCheckBusy) Nearer(due, now, ContactNumberCheckTick + 60001);              // step 14
    // Step 17, while a handset is plugged in (what the clock draws reaches nobody else).
    if (const tCmHidObject* handset = Handset ? Handset() : nullptr; handset && handset->DevicePresent())
      Nearer(due, now, HandsetClockTick + 1001);
    // Step 19: the moment a confirmation becomes overdue; while it is, the next forced renewal (the warning it
    // raises is renewed when the warning would end, below).
    for (const bool im : {false, true}) {
      const TDesktopDutiesHost::TRegistration registration = host_.Registration(im);
      if (registration.Expires <= 0) continue;
      const uint32_t overdue =
          registration.RegisteredTick + (static_cast<uint32_t>(registration.Expires) + 10) * 1000 + 1;
      Nearer(due, now, static_cast<int32_t>(now - overdue) < 0 ? overdue : registration.ReRegisterTick + 60001);
    }
  }
  // Step 20: a warning on the line ends (or is raised again by its step) when its time is over.
  for (const TQVO_Warning* warning :
       {&DiagnosticWarning, &HighLoadWarning, &SipOverdueWarning, &ImOverdueWarning, &ProviderWarning})
    if (warning->StartTick != 0) Nearer(due, now, warning->StartTick + warning->DurationMs);
  return due;
}

void TDesktopDuties::ScheduleMiscTimer() {
  if (QVO_MiscTimer.Held() || host_.Ending()) return;
  try {
    const bool busy = MiscStepsBusy();
    if (busy) {
      QVO_MiscTimer.Arm(TDutyTimer::kStepMs);
    } else if (const std::optional<uint32_t> due = MiscNextDue()) {
      // A duty already due waits for the next step, as it did on the 100 ms grid.
      const int32_t wait = static_cast<int32_t>(*due - Now());
      QVO_MiscTimer.Arm(static_cast<uint32_t>(std::max<int32_t>(wait, TDutyTimer::kStepMs)));
    } else {
      QVO_MiscTimer.Disarm();
    }
    // The load test measures the 100 ms steps, and probes the loop while a call is on; a new run of either starts a
    // new measurement.
    const bool measured = busy || host_.CallCount() > 0;
    const int probe = busy ? static_cast<int>(TDutyTimer::kStepMs) : kCallProbeMs;
    if (measured && !Timer_CPUTest.isActive()) {
      ResetCpuTest();
      CpuProbePace = probe;
      Timer_CPUTest.start(probe);
    } else if (measured && CpuProbePace != probe) {  // the same measurement at the other pace
      CpuProbeTick = Now();
      CpuProbeAt = CpuProbeDue = 0;
      CpuProbePace = probe;
      Timer_CPUTest.start(probe);
    } else if (!measured && Timer_CPUTest.isActive()) {
      Timer_CPUTest.stop();
      CpuLoad = 0;
    }
  } catch (...) {
    Log(1, "", {"MiscTimerTimer", "EXCEPTION", "Schedule", base::CurrentExceptionClassName(),
                base::CurrentExceptionMessage()});
    QVO_MiscTimer.Arm(TDutyTimer::kStepMs);
  }
}

}  // namespace app
