// When the misc timer runs: every 100 ms while one of its steps has work on each tick (a log-in stage, calls, a
// queued command, a pending dial, ...), else once the next duty with an interval of its own falls due (service
// refresh, subscriptions, message of the day, the re-registration watchdog, a warning's end, ...), and not at all
// when nothing is due. The event loop asks again each time it wakes and before it waits, so whatever gives a step
// work (an event, a command, a log-in request, a dial) arms the timer at once, whoever set it. The load test runs
// beside the 100 ms steps only: it measures how late the loop serves them.
#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"

namespace app {
namespace {

// The nearer of two due ticks, taken relative to Now across the tick's wrap.
void Nearer(std::optional<uint32_t>& Due, uint32_t Now, uint32_t Tick) {
  if (!Due || static_cast<int32_t>(Tick - Now) < static_cast<int32_t>(*Due - Now)) Due = Tick;
}

}  // namespace

void TQVO_MainDesktopForm::MiscTimerTick() {
  QVO_MiscTimerTimer();
  watchScanned_ = false;  // the renewal step may have renewed some
  ScheduleMiscTimer();
}

bool TQVO_MainDesktopForm::InstallMiscSchedule() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
  if (dispatcher != nullptr) {
    miscScheduleWake_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { ScheduleMiscTimer(); });
    miscScheduleBlock_ =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { ScheduleMiscTimer(); });
  }
  QVO_MiscTimer.start();  // the first tick shows the start-up picture
  return true;
}

void TQVO_MainDesktopForm::EndMiscSchedule() {
  QObject::disconnect(miscScheduleWake_);
  QObject::disconnect(miscScheduleBlock_);
  QVO_MiscTimer.stop();
  Timer_CPUTest.stop();
}

bool TQVO_MainDesktopForm::MiscStepsBusy() {
  if (ShowStartupPicture || CpuLoad > 80) return true;                                       // steps 1, 18
  if (ServiceLoginState == LOGIN_REQUESTED || VkrLoginState == LOGIN_REQUESTED) return true;  // steps 3, 4
  if (ImLoginState == LOGIN_REQUESTED || imLoadPauseStart_ != 0) return true;                // step 5
  if (PendingDialTick != 0 || (LoggedIn && !DialAfterLogin.empty())) return true;            // step 6
  if (!BandwidthAsked && LoggedIn) return true;                                              // step 15
  if (CallCount() > 0 || FIND_CONFERENCE_CALL() != nullptr) return true;                     // steps 9, 10
  if ((!TonesEnabled || TonesEnabled->Value()) && WantedDialTone() != CurrentTone) return true;  // step 7
  return presence_->StatusPanelText + " " + RegistrationPanelText != InfoText;               // step 12
}

std::optional<uint32_t> TQVO_MainDesktopForm::MiscNextDue() {
  const uint32_t now = Now();
  std::optional<uint32_t> due;
  uint32_t queued = 0;
  if (WorkQueue.NextDue(queued)) Nearer(due, now, queued);  // step 2
  if (SubscribeEnabled && ImLibrary != nullptr) {           // step 8
    // The contacts' own due times are looked at again at most once a second: the list may hold thousands.
    if (!watchScanned_ || now - watchScanTick_ >= 1000) {
      watchScanned_ = true;
      watchScanTick_ = now;
      watchDue_.reset();
      platform::Lock guard(Contacts.Lock);
      for (const auto& contact : Contacts.Items) Nearer(watchDue_, now, contact->WatchTick + 60001);
    }
    if (watchDue_) {
      const uint32_t round = WatchRoundTick + 1001;
      Nearer(due, now, static_cast<int32_t>(*watchDue_ - round) > 0 ? *watchDue_ : round);
    }
  }
  if (RingStartTick != 0) Nearer(due, now, RingStartTick + RingDuration + 1);  // step 16
  if (LoggedIn) {
    Nearer(due, now, ServiceRefreshTick + ServiceRefreshInterval + 1);  // step 11
    Nearer(due, now, MessageOfTheDayTick + 10001);                      // step 13
    if (!NumberCheckBusy) Nearer(due, now, ContactNumberCheckTick + 60001);  // step 14
    // Step 17, while a handset is plugged in (what the clock draws reaches nobody else).
    if (const tCmHidObject* handset = Handset ? Handset() : nullptr; handset && handset->DevicePresent())
      Nearer(due, now, HandsetClockTick + 1001);
    // Step 19: the moment a confirmation becomes overdue; while it is, the next forced renewal (the warning it
    // raises is renewed when the warning would end, below).
    auto watchdog = [&](uint32_t Registered, int32_t Expires, uint32_t ReRegistered) {
      if (Expires <= 0) return;
      const uint32_t overdue = Registered + (static_cast<uint32_t>(Expires) + 10) * 1000 + 1;
      Nearer(due, now, static_cast<int32_t>(now - overdue) < 0 ? overdue : ReRegistered + 60001);
    };
      watchdog(SipRegisteredTick, SipExpires, SipReRegisterTick);
    watchdog(ImRegisteredTick, ImExpires, ImReRegisterTick);
  }
  // Step 20: a warning on the line ends (or is raised again by its step) when its time is over.
  for (const TQVO_Warning* warning :
       {&DiagnosticWarning, &HighLoadWarning, &SipOverdueWarning, &ImOverdueWarning, &ProviderWarning})
    if (warning->StartTick != 0) Nearer(due, now, warning->StartTick + warning->DurationMs);
  return due;
}

void TQVO_MainDesktopForm::ScheduleMiscTimer() {
  if (QVO_MiscTimer.Held() || destroyed_) return;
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
    // The load test measures the 100 ms steps; a new run of them starts a new measurement.
    if (busy && !Timer_CPUTest.isActive()) {
      ResetCpuTest();
      Timer_CPUTest.start();
    } else if (!busy && Timer_CPUTest.isActive()) {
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
