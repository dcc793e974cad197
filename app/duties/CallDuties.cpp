// The periodic duties that concern calls and terminals: the pending automatic dial, the dial tone, the renewal of
// presence subscriptions, conference members, call time-outs and recordings, the ring time-out and the high-load
// mark; with the terminal helpers (ring, dial tone).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/DesktopTexts.h"
#include "app/duties/DesktopDuties.h"
#include "app/records/Recordings.h"
#include "base/Exceptions.h"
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

std::string TrimmedPhoneNumber(ui::Form* Window, bool& Present) {
  Present = false;
  if (Window == nullptr) return "";
  auto* edit = dynamic_cast<ui::TEdit*>(Window->FindComponentDeep("Edit_PhoneNum"));
  if (edit == nullptr) return "";
  Present = true;
  const std::string text = edit->Text();
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// Step 6: a number typed on a handset is dialled once the keys have rested for 2 s, unless a call came meanwhile
// or the number field was emptied.
void TDesktopDuties::MiscStep06_PendingDial() {
  if (host_.LoggedIn() && host_.HasDialAfterLogin() && MainWindowForm() != nullptr) {
    const std::string number = host_.TakeDialAfterLogin();
    Log(5, "", {"MiscTimerTimer", "dialling the number given before the log-in"});
    host_.MainWindowCommand("QVO_DIAL_NUMBER:" + number);
  }
  uint32_t& pending = host_.Terminals().PendingDialTick;
  if (pending == 0) return;
  if (host_.FIND_SELECTED_CALL("") != nullptr) {
    pending = 0;
    return;
  }
  if (!TickPassed(Now(), pending, 2000)) return;
  bool present = false;
  const std::string number = TrimmedPhoneNumber(MainWindowForm(), present);
  pending = 0;
  if (present && number.empty()) return;
  if (MainWindowForm() != nullptr) host_.MainWindowCommand("QVO_MAKE_CALL");
}

// Step 7.
void TDesktopDuties::MiscStep07_DialTone() {
  const int32_t tone = host_.WantedDialTone();
  if (tone != host_.Terminals().CurrentTone) host_.QVO_ActivateDialTone(tone);
}

// Step 8: the contacts' presence is watched in rounds, each sending what is due at the contact list's rate, outside
// its lock. Until the instant-messaging library is loaded nothing is sent and no contact counts as watched: the
// contact list may arrive before it, and its contacts are watched as soon as it is there.
void TDesktopDuties::MiscStep08_RenewSubscriptions() {
  TVKR_Library* im = host_.ImLibrary();
  if (!host_.SubscribeEnabled() || im == nullptr) return;
  const uint32_t now = Now();
  if (!TickPassed(now, WatchRoundTick, kWatchRoundMs)) return;
  WatchRoundTick = now;
  host_.WatchContacts(*im, host_.ImChannel(), now);
}

// Step 9: members waiting are placed, members gone are released after 5 s, members that failed leave.
void TDesktopDuties::MiscStep09_ConferenceMembers() {
  TQVO_Call* conference = host_.FIND_CONFERENCE_CALL();
  if (conference == nullptr) return;
  const uint32_t now = Now();
  const auto& members = conference->Members();
  for (size_t m = members.size(); m-- > 0;) {
    TQVO_Call* member = members[m].get();
    if (member->State() == csIdle) {
      std::string guid;
      int32_t result = 0;
      if (TVKR_Library* vkr = host_.VkrLibrary()) {
        const std::string called = member->GetCalledParty(), calling = member->GetCallingParty();
        const std::string callingSub = member->GetCallingSub(), calledSub = member->GetCalledSub();
        result = vkr->Setup(host_.VkrChannel(), called.c_str(), nullptr, calling.c_str(), callingSub.c_str(), nullptr,
                            calledSub.c_str(), 3, guid);
      }
      if (result != 0 && !guid.empty()) {
        member->AssignCallGUID(guid);
        member->SetState(csCalling);
        host_.RefreshConferencePanel(conference);
      } else {
        member->SetState(csFailed);
      }
    } else if (member->State() == csDisconnected && TickPassed(now, member->StateTick(), 5000)) {
      host_.RELEASE_CALL(member->CallGUID(), "");
    } else if (member->State() == csFailed) {
      conference->ReleaseMember(member);  // the record goes here
      host_.RefreshConferencePanel(conference);
    }
  }
}

bool TDesktopDuties::ConferenceMembersWaiting() {
  const TQVO_Call* conference = host_.FIND_CONFERENCE_CALL();
  if (conference == nullptr) return false;
  for (const auto& member : conference->Members())
    if (member->State() == csIdle || member->State() == csFailed) return true;
  return false;
}

// When steps 9 and 10 next have something to do for a call, by the same rules as the steps (each acts once its
// time has been exceeded); work due now is nearest at once.
void TDesktopDuties::CallDuesInto(std::optional<uint32_t>& Due, uint32_t Now) {
  auto nearer = [&](uint32_t Tick) {
    if (!Due || static_cast<int32_t>(Tick - Now) < static_cast<int32_t>(*Due - Now)) Due = Tick;
  };
  if (const TQVO_Call* conference = host_.FIND_CONFERENCE_CALL())
    for (const auto& member : conference->Members())
      if (member->State() == csDisconnected) nearer(member->StateTick() + 5001);
  std::optional<double> localNow;  // read only when needed: the local clock's time zone is dear to look up
  for (uint32_t serial : host_.CallSerials()) {
    const TQVO_Call* call = TQVO_Call::FindBySerial(serial);
    if (call == nullptr) continue;
    if (call->State() == csDisconnected && call->Ended != 0) {
      // The release comes 5 s after the disconnection on the local clock.
      if (!localNow) localNow = host_.LocalNow();
      const double left = 5000.0 - (*localNow - static_cast<double>(call->Ended)) * 86400000.0;
      nearer(Now + static_cast<uint32_t>(std::clamp(left, 0.0, 5000.0)) + 1);
    } else if (call->State() == csCalling || call->State() == csDelivered) {
      nearer(call->StateTick() + 300001);
    } else if (call->State() == csActive && call->RecordRequestTick != 0) {
      nearer(call->RecordRequestTick + static_cast<uint32_t>(std::max<int32_t>(call->RecordDelay, 0)));
    }
  }
}

// Step 10: three passes over the calls of the tabs, each acting on one call at most.
void TDesktopDuties::MiscStep10_CallTimeouts() {
  const uint32_t now = Now();
  const double localNow = host_.LocalNow();
  const std::vector<uint32_t> serials = host_.CallSerials();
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
      host_.RELEASE_CALL(call.CallGUID(), "");
    } catch (...) {
      LogDutyException("ReleaseCall");
    }
    return true;
  });
  each([&](TQVO_Call& call) {
    if (call.State() != csCalling && call.State() != csDelivered) return false;
    if (!TickPassed(now, call.StateTick(), 300000)) return false;
    try {
      host_.RELEASE_CALL(call.CallGUID(), "");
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
      TVKR_Library* vkr = host_.VkrLibrary();
      if (vkr != nullptr &&
          vkr->RTP_StartRecordFile(host_.VkrChannel(), call.CallGUID().c_str(), call.RecordingFile.c_str()) == 0)
        Log(3, "", {"MiscTimerTimer", "WARNING", "PKR_RTP_StartRecordFile failed"});
    } catch (...) {
      LogDutyException("StartRecording");
    }
    return true;
  });
}

// Step 16.
void TDesktopDuties::MiscStep16_RingTimeout() {
  const uint32_t start = host_.RingStartTick();
  if (start != 0 && TickPassed(Now(), start, host_.RingDuration())) host_.KZT_Ring(0, 0);
}

// Step 18: on every tick, logged in or not.
void TDesktopDuties::MiscStep18_HighLoadMark() {
  if (CpuLoad > 80) HighLoadWarning.StartTick = Now();
}

}  // namespace app
