// The desktop form's periodic duties that concern calls and terminals: the pending automatic dial, the dial tone,
// the renewal of presence subscriptions, conference members, call time-outs and recordings, the ring time-out and
// the high-load mark.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/globals/Globals.h"
#include "app/records/Recordings.h"
#include "base/DateTime.h"
#include "base/Exceptions.h"
#include "base/Fields.h"
#include "ui/standard/Edit.h"

namespace app {
namespace {

void LogDutyException(const char* Label) {
  const std::string kind = base::CurrentExceptionClassName();
  const std::string message = base::CurrentExceptionMessage();
  Log(1, "", {"MiscTimerTimer", "EXCEPTION", Label, kind, message});
}

// Whether more than Ms milliseconds have passed from Since to Now on the 32-bit tick, across its wrap.
bool TickPassed(uint32_t Now, uint32_t Since, uint32_t Ms) { return Now - Since > Ms; }

std::string TrimmedPhoneNumber(bool& Present) {
  Present = false;
  if (MainWindow == nullptr) return "";
  auto* edit = dynamic_cast<ui::TEdit*>(MainWindow->FindComponentDeep("Edit_PhoneNum"));
  if (edit == nullptr) return "";
  Present = true;
  const std::string text = edit->Text();
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool TQVO_MainDesktopForm::InstallPeriodicDuties() {
  return true;
}

void TQVO_MainDesktopForm::UpdateDialTone() { QVO_ActivateDialTone(WantedDialTone()); }

// Step 6: a number typed on a handset is dialled once the keys have rested for 2 s, unless a call came meanwhile
// or the number field was emptied.
void TQVO_MainDesktopForm::MiscStep06_PendingDial() {
  if (!DialAfterLogin.empty() && login_->LoggedIn && MainWindow != nullptr) {
    const std::string number = std::exchange(DialAfterLogin, std::string());
    Log(5, "", {"MiscTimerTimer", "dialling the number given before the log-in"});
    MainWindow->HandleCommand("QVO_DIAL_NUMBER:" + number);
  }
  if (PendingDialTick == 0) return;
  if (FIND_SELECTED_CALL("") != nullptr) {
    PendingDialTick = 0;
    return;
  }
  if (!TickPassed(Now(), PendingDialTick, 2000)) return;
  bool present = false;
  const std::string number = TrimmedPhoneNumber(present);
  PendingDialTick = 0;
  if (present && number.empty()) return;
  if (MainWindow != nullptr) MainWindow->HandleCommand("QVO_MAKE_CALL");
}

// Step 7.
void TQVO_MainDesktopForm::MiscStep07_DialTone() {
  const int32_t tone = WantedDialTone();
  if (tone != CurrentTone) QVO_ActivateDialTone(tone);
}

// Step 8: at most one subscription per contact and minute, sent outside the contact list's lock. Until the
// instant-messaging library is loaded nothing is sent, and no contact counts as watched: the contact list may
// arrive before it, and its contacts are watched as soon as it is there, not a minute later.
void TQVO_MainDesktopForm::MiscStep08_RenewSubscriptions() {
  if (!SubscribeEnabled || login_->ImLibrary == nullptr) return;
  const uint32_t now = Now();
  if (!TickPassed(now, WatchRoundTick, 1000)) return;
  WatchRoundTick = now;
  std::vector<std::string> aliases;
  {
    platform::Lock guard(Contacts.Lock);
    for (const auto& contact : Contacts.Items) {
      if (!TickPassed(now, contact->WatchTick, 60000)) continue;
      const std::string alias = contact->Properties.Values("IMAlias");
      if (!alias.empty()) aliases.push_back(alias);
      contact->WatchTick = now;
    }
  }
  if (aliases.empty()) return;
  std::string own;
  if (OwnContact) own = OwnContact->ContactName() + " (" + OwnContact->Properties.Values("VoipPhone") + ")";
  for (const std::string& alias : aliases) {
    try {
      const std::string uri = FullAlias(alias);
      Log(7, "QVO", {"Watching contact", uri});
      login_->ImLibrary->AddContact(login_->ImChannel, own, uri, true, 0);
    } catch (...) {
      LogDutyException("Subscribe");
    }
  }
}

// Step 9: members waiting are placed, members gone are released after 5 s, members that failed leave.
void TQVO_MainDesktopForm::MiscStep09_ConferenceMembers() {
  TQVO_Call* conference = FIND_CONFERENCE_CALL();
  if (conference == nullptr) return;
  const uint32_t now = Now();
  const auto& members = conference->Members();
  for (size_t m = members.size(); m-- > 0;) {
    TQVO_Call* member = members[m].get();
    if (member->State() == csIdle) {
      std::string guid;
      int32_t result = 0;
      if (login_->VkrLibrary != nullptr) {
        const std::string called = member->GetCalledParty(), calling = member->GetCallingParty();
        const std::string callingSub = member->GetCallingSub(), calledSub = member->GetCalledSub();
        result = login_->VkrLibrary->Setup(login_->VkrChannel, called.c_str(), nullptr, calling.c_str(),
                                           callingSub.c_str(), nullptr, calledSub.c_str(), 3, guid);
      }
      if (result != 0 && !guid.empty()) {
        member->AssignCallGUID(guid);
        member->SetState(csCalling);
        RefreshConferencePanel(conference);
      } else {
        member->SetState(csFailed);
      }
    } else if (member->State() == csDisconnected && TickPassed(now, member->StateTick(), 5000)) {
      RELEASE_CALL(member->CallGUID(), "");
    } else if (member->State() == csFailed) {
      conference->ReleaseMember(member);  // the record goes here
      RefreshConferencePanel(conference);
    }
  }
}

// Step 10: three passes over the calls of the tabs, each acting on one call at most.
void TQVO_MainDesktopForm::MiscStep10_CallTimeouts() {
  const uint32_t now = Now();
  const double localNow = login_->LocalNow ? login_->LocalNow() : static_cast<double>(base::Now());
  const int count = QVO_PageControl ? QVO_PageControl->PageCount() : 0;
  std::vector<uint32_t> serials;
  for (int i = 0; i < count; ++i)
    if (TQVO_Call* call = CallOfTab(i)) serials.push_back(call->Serial());
  // A release may take a tab away: each call is found again by its serial.
  auto each = [&](auto&& Acts) {
    for (uint32_t serial : serials)
      if (TQVO_Call* call = TQVO_Call::FindBySerial(serial))
        if (Acts(*call)) return;
  };
  each([&](TQVO_Call& call) {
    if (call.State() != csDisconnected || call.Ended == 0) return false;
    if ((localNow - static_cast<double>(call.Ended)) * 86400000.0 <= 5000.0) return false;
    try {
      RELEASE_CALL(call.CallGUID(), "");
    } catch (...) {
      LogDutyException("ReleaseCall");
    }
    return true;
  });
  each([&](TQVO_Call& call) {
    if (call.State() != csCalling && call.State() != csDelivered) return false;
    if (!TickPassed(now, call.StateTick(), 300000)) return false;
    try {
      RELEASE_CALL(call.CallGUID(), "");
    } catch (...) {
      LogDutyException("Reject");
    }
    return true;
  });
  each([&](TQVO_Call& call) {
    if (call.State() != csActive || call.RecordRequestTick == 0) return false;
    if (now - call.RecordRequestTick < static_cast<uint32_t>(std::max<int32_t>(call.RecordDelay, 0))) return false;
    try {
      call.RecordRequestTick = 0;
      // A recording nobody named goes to a new file of the recordings folder (where the call list finds it).
      if (call.RecordingFile.empty()) call.RecordingFile = NewRecordingFileName(call.CallGUID());
      if (login_->VkrLibrary != nullptr &&
          login_->VkrLibrary->RTP_StartRecordFile(login_->VkrChannel, call.CallGUID().c_str(),
                                                  call.RecordingFile.c_str()) == 0)
        Log(3, "", {"MiscTimerTimer", "WARNING", "PKR_RTP_StartRecordFile failed"});
    } catch (...) {
      LogDutyException("StartRecording");
    }
    return true;
  });
}

// Step 16.
void TQVO_MainDesktopForm::MiscStep16_RingTimeout() {
  const TDesktopCalls& calls = Calls();
  if (calls.RingStartTick != 0 && TickPassed(Now(), calls.RingStartTick, calls.RingDuration)) KZT_Ring(0, 0);
}

// Step 18: on every tick, logged in or not.
void TQVO_MainDesktopForm::MiscStep18_HighLoadMark() {
  if (CpuLoad > 80) HighLoadWarning.StartTick = Now();
}

}  // namespace app
