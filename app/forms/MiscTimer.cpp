// The desktop form's misc timer: every 100 ms its twenty steps in their order, among them the work queue, the
// three login stages (app/login/LoginSequence.cpp), the service refresh and the re-registration watchdog.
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

bool TQVO_MainDesktopForm::InstallMiscTimer() {
  QVO_MiscTimer.setInterval(100);
  QObject::connect(&QVO_MiscTimer, &QTimer::timeout, [this] { QVO_MiscTimerTimer(); });
  QVO_MiscTimer.start();
  return true;
}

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
  const TDesktopLogin::TQueuedOperations& ops = login_->QueuedOperations;
  if (Command == "INTERROGATE") {
    if (!login_->XqtLibrary) return;
    Log(7, "", {"MiscTimerTimer", "XQT_InterrogateService", "in"});
    login_->XqtLibrary->InterrogateService(Parameter.c_str(), "");
    Log(7, "", {"MiscTimerTimer", "XQT_InterrogateService", "out"});
  } else if (Command == "ANSWERCALL") {
    TQVO_Call* call = ops.FindDeliveredCall ? ops.FindDeliveredCall() : nullptr;
    if (call && ops.AnswerCall) ops.AnswerCall(call->CallGUID(), nullptr);
  } else if (Command == "PLAYFILE") {
    TQVO_Call* call = ops.FindActiveCall ? ops.FindActiveCall() : nullptr;
    if (call && ops.StartPlayFile)
      ops.StartPlayFile(call->CallGUID(), Calls().AutoAnswerMessage ? Calls().AutoAnswerMessage->Value() : std::string(),
                        false);
  } else if (Command == "PLAYFILE1") {
    // The answering machine: the greeting plays first, the recording starts once it has (nearly) ended.
    TQVO_Call* call = ops.FindActiveCall ? ops.FindActiveCall() : nullptr;
    if (!call) return;
    const std::string greeting = Calls().AnsweringMessage ? Calls().AnsweringMessage->Value() : std::string();
    if (login_->VkrLibrary && ops.StartPlayFile && ops.StartPlayFile(call->CallGUID(), greeting, false)) {
      const int64_t duration = login_->VkrLibrary->RTP_GetFileDuration(login_->VkrChannel, greeting.c_str());
      call->RecordDelay = static_cast<int32_t>(std::max<int64_t>(duration - 1000, 0));
      Log(7, "", {"PLAYFILE1", "success, delaying recording for " + std::to_string(call->RecordDelay) + "ms"});
    } else {
      call->RecordDelay = 0;
      Log(7, "", {"PLAYFILE1", "failed, recording will start immediately"});
    }
    call->RecordRequestTick = Now();
  } else if (Command == "NEW_VERSION") {
    if (ops.ShowNewVersion) ops.ShowNewVersion(login_->NewVersionText);
  }
  // Any other command is dropped.
}

// Step 11.
void TQVO_MainDesktopForm::MiscStep11_ServiceRefresh() {
  if (!login_->LoggedIn || Now() - login_->ServiceRefreshTick <= login_->ServiceRefreshInterval) return;
  login_->ServiceRefreshTick = Now();
  if (!login_->XqtLibrary) return;
  try {
    Log(7, "", {"MiscTimerTimer", "XQT_Refresh", "in"});
    login_->XqtLibrary->Refresh("");
    Log(7, "", {"MiscTimerTimer", "XQT_Refresh", "out"});
  } catch (...) {
    LogTimerException("XQT Refresh");
  }
}

// Step 19: a registration whose renewal was not confirmed in time raises its warning on every tick and is
// renewed by hand, at most once a minute.
void TQVO_MainDesktopForm::MiscStep19_ReRegisterWatchdog() {
  if (!login_->LoggedIn) return;
  const uint32_t now = Now();
  if (ConfirmationOverdue(now, login_->SipRegisteredTick, login_->SipExpires)) {
    SipOverdueWarning.StartTick = now;  // the warning line shows it while the confirmation stays overdue
    if (now - login_->SipReRegisterTick > 60000) {
      login_->SipReRegisterTick = now;
      Log(3, "", {"MiscTimerTimer", "WARNING", "Overdue register confirmation", "Issuing ReRegister request"});
      AccountRegister();
    }
  }
  if (ConfirmationOverdue(now, login_->ImRegisteredTick, login_->ImExpires)) {
    ImOverdueWarning.StartTick = now;
    if (now - login_->ImReRegisterTick > 60000) {
      login_->ImReRegisterTick = now;
      Log(3, "", {"MiscTimerTimer", "WARNING", "Overdue register_IM confirmation", "Issuing ReRegister_IM request"});
      AccountRegisterIM();
    }
  }
}

}  // namespace app
