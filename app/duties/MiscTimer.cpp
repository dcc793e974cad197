// Steps of the misc timer's tick (DutySchedule.cpp says when they run): the work queue, the service refresh and the
// re-registration watchdog.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "app/desktop/DesktopTexts.h"
#include "app/duties/DesktopDuties.h"
#include "base/Exceptions.h"

namespace app {
namespace {

void LogTimerException(const char* Label) {
  const std::string kind = base::CurrentExceptionClassName();
  const std::string message = base::CurrentExceptionMessage();
  Log(1, "", {"MiscTimerTimer", "EXCEPTION", Label, kind, message});
}

// Whether the confirmation of a registration granted for Expires seconds at RegisteredTick is overdue at Now:
// more than Expires + 10 seconds have passed (the difference taken as signed).
bool ConfirmationOverdue(uint32_t Now, uint32_t RegisteredTick, int32_t Expires) {
  if (Expires <= 0) return false;
  const int64_t passed = static_cast<int32_t>(Now - RegisteredTick);
  return passed > (static_cast<int64_t>(Expires) + 10) * 1000;
}

}  // namespace

void TDesktopDuties::QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) {
  WorkQueue.Add(Command, Parameter, Now() + DelayMs);
}

// Step 2: at most one due command per tick; it has left the queue before it runs, so one that fails is not
// repeated.
void TDesktopDuties::MiscStep02_WorkQueue() {
  std::string command, parameter;
  if (WorkQueue.TakeDue(Now(), command, parameter)) RunQueuedCommand(command, parameter);
}

void TDesktopDuties::RunQueuedCommand(const std::string& Command, const std::string& Parameter) {
  const TQueuedOperations& ops = host_.QueuedOperations();
  if (Command == "INTERROGATE") {
    TXQT_Library* xqt = host_.XqtLibrary();
    if (!xqt) return;
    Log(7, "", {"MiscTimerTimer", "XQT_InterrogateService", "in"});
    xqt->InterrogateService(Parameter.c_str(), "");
    Log(7, "", {"MiscTimerTimer", "XQT_InterrogateService", "out"});
  } else if (Command == "ANSWERCALL") {
    TQVO_Call* call = ops.FindDeliveredCall ? ops.FindDeliveredCall() : nullptr;
    if (call && ops.AnswerCall) ops.AnswerCall(call->CallGUID(), nullptr);
  } else if (Command == "PLAYFILE") {
    TQVO_Call* call = ops.FindActiveCall ? ops.FindActiveCall() : nullptr;
    if (call && ops.StartPlayFile) ops.StartPlayFile(call->CallGUID(), host_.AutoAnswerMessage(), false);
  } else if (Command == "PLAYFILE1") {
    // The answering machine: the greeting plays first, the recording starts once it has (nearly) ended.
    TQVO_Call* call = ops.FindActiveCall ? ops.FindActiveCall() : nullptr;
    if (!call) return;
    const std::string greeting = host_.AnsweringMessage();
    TVKR_Library* vkr = host_.VkrLibrary();
    if (vkr && ops.StartPlayFile && ops.StartPlayFile(call->CallGUID(), greeting, false)) {
      const int64_t duration = vkr->RTP_GetFileDuration(host_.VkrChannel(), greeting.c_str());
      call->RecordDelay = static_cast<int32_t>(std::max<int64_t>(duration - 1000, 0));
      Log(7, "", {"PLAYFILE1", "success, delaying recording for " + std::to_string(call->RecordDelay) + "ms"});
    } else {
      call->RecordDelay = 0;
      Log(7, "", {"PLAYFILE1", "failed, recording will start immediately"});
    }
    call->RecordRequestTick = Now();
  } else if (Command == "NEW_VERSION") {
    if (ops.ShowNewVersion) ops.ShowNewVersion(host_.NewVersionText());
  }
  // Any other command is dropped.
}

// Step 11.
void TDesktopDuties::MiscStep11_ServiceRefresh() {
  uint32_t& refreshed = host_.ServiceRefreshTick();
  if (!host_.LoggedIn() || Now() - refreshed <= host_.ServiceRefreshInterval()) return;
  refreshed = Now();
  TXQT_Library* xqt = host_.XqtLibrary();
  if (!xqt) return;
  try {
    Log(7, "", {"MiscTimerTimer", "XQT_Refresh", "in"});
    xqt->Refresh("");
    Log(7, "", {"MiscTimerTimer", "XQT_Refresh", "out"});
  } catch (...) {
    LogTimerException("XQT Refresh");
  }
}

// Step 19: a registration whose renewal was not confirmed in time raises its warning on every tick and is
// renewed by hand, at most once a minute.
void TDesktopDuties::MiscStep19_ReRegisterWatchdog() {
  if (!host_.LoggedIn()) return;
  const uint32_t now = Now();
  const TDesktopDutiesHost::TRegistration sip = host_.Registration(false);
  if (ConfirmationOverdue(now, sip.RegisteredTick, sip.Expires)) {
    SipOverdueWarning.StartTick = now;  // the warning line shows it while the confirmation stays overdue
    if (now - sip.ReRegisterTick > 60000) {
      Log(3, "", {"MiscTimerTimer", "WARNING", "Overdue register confirmation", "Issuing ReRegister request"});
      host_.ReRegister(false, now);
    }
  }
  const TDesktopDutiesHost::TRegistration im = host_.Registration(true);
  if (ConfirmationOverdue(now, im.RegisteredTick, im.Expires)) {
    ImOverdueWarning.StartTick = now;
    if (now - im.ReRegisterTick > 60000) {
      Log(3, "", {"MiscTimerTimer", "WARNING", "Overdue register_IM confirmation", "Issuing ReRegister_IM request"});
      host_.ReRegister(true, now);
    }
  }
}

}  // namespace app
