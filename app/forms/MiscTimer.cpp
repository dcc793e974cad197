// The desktop form's misc timer: its twenty steps in their order (MiscSchedule.cpp says when they run), among them
// the work queue, the three login stages (LoginSequence.cpp), the service refresh and the re-registration watchdog.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "platform/Clock.h"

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

uint32_t TQVO_MainDesktopForm::Now() const { return TickSource ? TickSource() : platform::GetTickCount(); }

void TQVO_MainDesktopForm::QueueCommand(const std::string& Command, const std::string& Parameter, uint32_t DelayMs) {
  WorkQueue.Add(Command, Parameter, Now() + DelayMs);
}

void TQVO_MainDesktopForm::QVO_MiscTimerTimer() {
  try {
    MiscStep01_HandsetPortrait();
    MiscStep02_WorkQueue();
    MiscStep03_ServiceStage();
    MiscStep04_CallControlStage();
    MiscStep05_InstantMessagingStage();
    MiscStep06_PendingDial();
    MiscStep07_DialTone();
    MiscStep08_RenewSubscriptions();
    MiscStep09_ConferenceMembers();
    MiscStep10_CallTimeouts();
    MiscStep11_ServiceRefresh();
    MiscStep12_InfoLine();
    MiscStep13_MessageOfTheDay();
    MiscStep14_ChangedNumbers();
    MiscStep15_BandwidthQuestion();
    MiscStep16_RingTimeout();
    MiscStep17_HandsetClock();
    MiscStep18_HighLoadMark();
    MiscStep19_ReRegisterWatchdog();
    MiscStep20_LoadWarning();
  } catch (...) {
    LogTimerException("General");
  }
}

// Step 2: at most one due command per tick; it has left the queue before it runs, so one that fails is not
// repeated.
void TQVO_MainDesktopForm::MiscStep02_WorkQueue() {
  std::string command, parameter;
  if (WorkQueue.TakeDue(Now(), command, parameter)) RunQueuedCommand(command, parameter);
}

void TQVO_MainDesktopForm::RunQueuedCommand(const std::string& Command, const std::string& Parameter) {
  const TQueuedOperations& ops = QueuedOperations;
  if (Command == "INTERROGATE") {
    if (!XqtLibrary) return;
    Log(7, "", {"MiscTimerTimer", "XQT_InterrogateService", "in"});
    XqtLibrary->InterrogateService(Parameter.c_str(), "");
    Log(7, "", {"MiscTimerTimer", "XQT_InterrogateService", "out"});
  } else if (Command == "ANSWERCALL") {
    TQVO_Call* call = ops.FindDeliveredCall ? ops.FindDeliveredCall() : nullptr;
    if (call && ops.AnswerCall) ops.AnswerCall(call->CallGUID(), nullptr);
  } else if (Command == "PLAYFILE") {
    TQVO_Call* call = ops.FindActiveCall ? ops.FindActiveCall() : nullptr;
    if (call && ops.StartPlayFile) ops.StartPlayFile(call->CallGUID(), AutoAnswerMessage ? AutoAnswerMessage->Value() : std::string(), false);
  } else if (Command == "PLAYFILE1") {
    // The answering machine: the greeting plays first, the recording starts once it has (nearly) ended.
    TQVO_Call* call = ops.FindActiveCall ? ops.FindActiveCall() : nullptr;
    if (!call) return;
    const std::string greeting = AnsweringMessage ? AnsweringMessage->Value() : std::string();
    if (VkrLibrary && ops.StartPlayFile && ops.StartPlayFile(call->CallGUID(), greeting, false)) {
      const int64_t duration = VkrLibrary->RTP_GetFileDuration(VkrChannel, greeting.c_str());
      call->RecordDelay = static_cast<int32_t>(std::max<int64_t>(duration - 1000, 0));
      Log(7, "", {"PLAYFILE1", "success, delaying recording for " + std::to_string(call->RecordDelay) + "ms"});
    } else {
      call->RecordDelay = 0;
      Log(7, "", {"PLAYFILE1", "failed, recording will start immediately"});
    }
    call->RecordRequestTick = Now();
  } else if (Command == "NEW_VERSION") {
    if (ops.ShowNewVersion) ops.ShowNewVersion(NewVersionText);
  }
  // Any other command is dropped.
}

// Step 11.
void TQVO_MainDesktopForm::MiscStep11_ServiceRefresh() {
  if (!LoggedIn || Now() - ServiceRefreshTick <= ServiceRefreshInterval) return;
  ServiceRefreshTick = Now();
  if (!XqtLibrary) return;
  try {
    Log(7, "", {"MiscTimerTimer", "XQT_Refresh", "in"});
    XqtLibrary->Refresh("");
    Log(7, "", {"MiscTimerTimer", "XQT_Refresh", "out"});
  } catch (...) {
    LogTimerException("XQT Refresh");
  }
}

// Step 19: a registration whose renewal was not confirmed in time raises its warning on every tick and is
// renewed by hand, at most once a minute.
void TQVO_MainDesktopForm::MiscStep19_ReRegisterWatchdog() {
  if (!LoggedIn) return;
  const uint32_t now = Now();
  if (ConfirmationOverdue(now, SipRegisteredTick, SipExpires)) {
    SipOverdueWarning.StartTick = now;  // the warning line shows it while the confirmation stays overdue
    if (now - SipReRegisterTick > 60000) {
      SipReRegisterTick = now;
      Log(3, "", {"MiscTimerTimer", "WARNING", "Overdue register confirmation", "Issuing ReRegister request"});
      AccountRegister();
    }
  }
  if (ConfirmationOverdue(now, ImRegisteredTick, ImExpires)) {
    ImOverdueWarning.StartTick = now;
    if (now - ImReRegisterTick > 60000) {
      ImReRegisterTick = now;
      Log(3, "", {"MiscTimerTimer", "WARNING", "Overdue register_IM confirmation", "Issuing ReRegister_IM request"});
      AccountRegisterIM();
    }
  }
}

}  // namespace app
