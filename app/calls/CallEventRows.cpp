// The call events of the desktop: an incoming call, connected, disconnected and released calls, and the message
// conversations that arrive as calls.
#include <filesystem>

#include "app/calls/DesktopCalls.h"
#include "app/records/CallEventTexts.h"
#include "app/desktop/DesktopTexts.h"
#include "app/records/Recordings.h"
#include "base/Fields.h"
#include "base/SysUtils.h"

namespace app {

namespace {

// The call tones follow the calls once a connect or disconnect event has been handled, whichever way it ended.
struct TTonesAfterEvent {
  TDesktopCalls& Calls;
  ~TTonesAfterEvent() { Calls.UpdateCallTones(false); }
};

}  // namespace

// The calls' events: set-up, progress, connection, hold and retrieval, media, redirection and the end of a call.
void TDesktopCalls::AddEventRows(TDesktopEventTable& Events) {
  Events.Add(VKE_SETUP_IND, "VKE_SETUP_IND", "SETUP_IND", [this](const TVKR_EventMessage& Message) {
    OnIncomingCall(Message);
  });
  auto connected = [this](const TVKR_EventMessage& Message) {
    if (host_.CallEventAccepted(Message.Event, true)) OnCallConnected(Message.Event);
  };
  Events.Add(VKE_CONNECT_IND, "VKE_CONNECT_IND/ACK", "CONNECT_IND", connected);
  Events.Add(VKE_CONNECT_ACK, "VKE_CONNECT_IND/ACK", "CONNECT_IND", connected);
  Events.Add(VKE_PROCEEDING_IND, "VKE_PROCEEDING_IND", "PROCEEDING_IND", [this](const TVKR_EventMessage& Message) {
    if (!host_.CallEventAccepted(Message.Event, true)) return;
    CallMenu(2);
    host_.FIND_CALL(ReadShortText(Message.Event.CALL_GUID), false);
  });
  Events.Add(VKE_ALERTING_IND, nullptr, "ALERTING_IND", [this](const TVKR_EventMessage&) { UpdateCallTones(false); });
  Events.Add(VKE_RELEASE_IND, "VKE_RELEASE_IND", "RELEASE_IND", [this](const TVKR_EventMessage& Message) {
    OnCallReleased(Message.Event);
  });
  auto heldOrRetrieved = [this](const TVKR_EventMessage& Message) {
    const TVKR_Event& event = Message.Event;
    if (!host_.CallEventAccepted(event, true)) return;
    TQVO_Call* call = host_.FIND_CALL(ReadShortText(event.CALL_GUID), false);
    if (call == nullptr) return;
    if (event.EventId == VKE_HOLD_ACK) {
      call->SetState(csHeld);
    } else {
      call->SetState(csActive);
      call->Muted = false;
      QVO_VolumeTimer->start();
    }
    RefreshCallDisplay();
  };
  Events.Add(VKE_HOLD_ACK, "VKE_HOLD_ACK", "HOLD_ACK", heldOrRetrieved);
  Events.Add(VKE_RETRIEVE_ACK, "VKE_RETRIEVE_ACK", "RETRIEVE_ACK", heldOrRetrieved);
  Events.Add(VKE_DISCONNECT_IND, "VKE_DISCONNECT_IND", "DISCONNECT_IND", [this](const TVKR_EventMessage& Message) {
    OnCallDisconnected(Message.Event);
  });
  Events.Add(VKE_INFO_REDIRECTED, "VKE_INFO_REDIRECTED", "INFO_REDIRECTED", [this](const TVKR_EventMessage& Message) {
    host_.CallEventAccepted(Message.Event, true);
  });
  Events.Add(VKE_INFO_REDIRECTION, "VKE_INFO_REDIRECTION", "INFO_REDIRECTION",
             [this](const TVKR_EventMessage& Message) {
               const TVKR_Event& event = Message.Event;
               const std::string target = ReadShortText(event.RedirectionAddress);
               Log(7, "", {"VKR_Event", "VKE_INFO_REDIRECTION", target});
               if (!host_.CallEventAccepted(event, true) || target.empty()) return;
               host_.REMOVE_CALL(ReadShortText(event.CALL_GUID));
               std::string newGuid;
               host_.MAKE_CALL("", "", target, "", "", newGuid, 3, false);
             });
  Events.Add(VKE_INFO_DISPLAY, "VKE_INFO_DISPLAY", "INFO_DISPLAY",
             [this](const TVKR_EventMessage& Message) { OnCallNotice(Message.Event); });
  Events.Add(VKE_OPEN_MEDIA_CHANNEL, "VKE_OPEN_MEDIA_CHANNEL", "OPEN_MEDIA_CHANNEL",
             [this](const TVKR_EventMessage& Message) {
               if (!host_.CallEventAccepted(Message.Event, true)) return;
               if (TQVO_Call* call = host_.FIND_CALL(ReadShortText(Message.Event.CALL_GUID), false)) call->MediaOpen = true;
               UpdateCallTones(false);
             });
}

void TDesktopCalls::OnIncomingCall(const TVKR_EventMessage& Message) {
  const TVKR_Event& event = Message.Event;
  const std::string guid = ReadShortText(event.CALL_GUID);
  // Every call operation goes to the main library: a voice call that the instant-messaging library of its own
  // raised (a proxy forks the account's calls to both) is none of the form's calls. It is left to that library,
  // which turns it away; answering or releasing it here would act on a call the main library does not know.
  if (host_.CallEventFromImLibrary() && !(EventCallFlags(event) & kCallFlagMessageConversation)) {
    Log(5, "", {"VKR_Event", "VKE_SETUP_IND", "voice call of the instant-messaging library ignored", guid});
    return;
  }
  // 1. Capacity, do-not-disturb, logged out.
  const int limit = host_.CallWaitingOn() ? 2 : 1;
  if (CallCount() >= limit || host_.DoNotDisturbOn() || !host_.CallEventAccepted(event, false)) {
    host_.RELEASE_CALL(guid, "");
    return;
  }
  // 2. Blocked callers.
  const std::string calling = ReadShortText(event.CALLING_PARTY_ADDRESS);
  const std::string callingName = ReadShortText(event.CallingPartyDisplay);
  if (const std::string blocked = host_.BlockedCallers(); IsBlockedParty(blocked, calling, callingName)) {
    Log(7, "", {"VKR_Event", "WARNING: number blacklisted; message ignored"});
    Log(7, "", {"VKR_Event", "Blacklist=" + blocked});
    host_.RELEASE_CALL(guid, "");
    return;
  }
  Log(7, "", {"VKR_Event", "VKE_SETUP_IND", "incoming call", calling, callingName});
  // 3.
  host_.RaiseForIncomingCall();
  // 4. A message conversation makes no call record.
  if (EventCallFlags(event) & kCallFlagMessageConversation) {
    if (host_.CallMessagesSupported()) host_.StartCallConversation(callingName, guid);
    return;
  }
  // 5. A voice call.
  host_.ADD_CALL(guid, CALL_KIND_INCOMING, csDelivered, calling, callingName, ReadShortText(event.CALLED_PARTY_ADDRESS), "",
           ReadShortText(event.InformationText));
  if (AnsweringMachineOn) {
    // Each call rings the full limit, whatever became of the one before (answered by hand, missed, taken).
    AutoAnswerRingCount = 0;
    QVO_AnsweringMachineT->start();
  } else if (AutoAnswerOn) {
    host_.QueueCallCommand("ANSWERCALL", "", 0);
  }
  UpdateCallTones(true);
}

void TDesktopCalls::OnCallConnected(const TVKR_Event& Event) {
  const std::string guid = ReadShortText(Event.CALL_GUID);
  const TTonesAfterEvent tones{*this};
  if (host_.CallMessagesSupported() && host_.IsCallConversation(guid)) return;
  TQVO_Call* call = host_.FIND_CALL(guid, false);
  if (call == nullptr) return;
  TQVO_Call* other = host_.FIND_ACTIVE_CALL();
  call->SetState(csActive);
  if (call->Connected == 0) call->Connected = base::Now();
  TQVO_Call* conference = call->Conference();
  if (conference != nullptr && conference->Kind() == CALL_KIND_CONFERENCE) {
    QVO_VolumeTimer->start();
    host_.CONFERENCE_ADD_USER(call->CallGUID());
  } else if (other != nullptr && other != call) {
    // Another call is active: the one that just connected waits on hold.
    host_.HOLD_CALL(call->CallGUID());
  } else {
    QVO_VolumeTimer->start();
    if (AnsweringMachineOn) {
      if (AutoAnswerRingCount >= AutoAnswerRingLimit) {
        std::error_code error;
        const std::string message = AnsweringMessage ? AnsweringMessage->Value() : std::string();
        if (AnsweringMessage && (message.empty() || !std::filesystem::exists(message, error)))
          AnsweringMessage->SetValue(DefaultAnsweringMessage);
        if (AnsweringMessage && !AnsweringMessage->Value().empty()) {
          host_.QueueCallCommand("PLAYFILE1", "", 0);
        } else {
          call->RecordDelay = 0;
          call->RecordRequestTick = host_.CallTick();
        }
        AutoAnswerRingCount = 0;
        QVO_AnsweringMachineT->stop();
      }
    } else if (AutoAnswerOn && AutoAnswerMessage && !AutoAnswerMessage->Value().empty()) {
      host_.QueueCallCommand("PLAYFILE", "", 0);
    }
  }
  RefreshCallDisplay();
}

void TDesktopCalls::OnCallDisconnected(const TVKR_Event& Event) {
  const std::string guid = ReadShortText(Event.CALL_GUID);
  const TTonesAfterEvent tones{*this};
  if (host_.CallMessagesSupported() && host_.IsCallConversation(guid)) return;
  TQVO_Call* call = host_.FIND_CALL(guid, false);
  if (call == nullptr) {
    host_.RELEASE_CALL(guid, "");
    return;
  }
  call->SetState(csDisconnected);
  call->Ended = base::Now();
  call->Cause = Event.Cause;
  call->CauseText = CauseText(Event.Cause);
  const std::string called = call->GetCalledParty();
  if (call->Kind() == CALL_KIND_OUTGOING && !called.empty()) {
    // A dialled service code: the service's state is asked again.
    const base::TStringList& prefixes = host_.ServicePrefixList();
    for (int i = 0; i < prefixes.Count(); ++i) {
      const std::string& line = prefixes.Strings(i);
      const std::string prefix = base::GetField('\t', line, 0);
      if (prefix.empty() || called.size() < prefix.size()) continue;
      if (!base::SameText(called.substr(0, prefix.size()), prefix)) continue;
      host_.QueueCallCommand("INTERROGATE", base::GetField('\t', line, 1), 0);
      break;
    }
  }
  RefreshCallDisplay();
}

void TDesktopCalls::OnCallNotice(const TVKR_Event& Event) {
  // Only a transfer's failure is shown: the call stayed with the user, who is told why on its tab.
  const std::string status = TextAfterPrefix(ReadShortText(Event.InformationText), "$TRANSFER_FAILED:");
  if (status.empty() || !host_.CallEventAccepted(Event, false)) return;
  TQVO_Call* call = host_.FIND_CALL(ReadShortText(Event.CALL_GUID), false);
  if (call == nullptr) return;
  const std::string reason = ReadShortText(Event.DisplayText);
  call->Notice = host_.CallText(65, "Transfer failed") + ": " + (reason.empty() ? status : reason);
  RefreshCallDisplay();
}

void TDesktopCalls::OnCallReleased(const TVKR_Event& Event) {
  const std::string guid = ReadShortText(Event.CALL_GUID);
  struct TEnd {
    TDesktopCalls& Calls;
    bool Remove = false;
    ~TEnd() {
      if (Remove) Calls.host_.REMOVE_CALL(Guid);
      Calls.UpdateCallTones(false);
    }
    std::string Guid;
  } end{*this, false, guid};
  if (host_.CallMessagesSupported() && host_.IsCallConversation(guid)) return;
  end.Remove = true;
  TQVO_Call* call = host_.FIND_CALL(guid, false);
  if (call == nullptr) return;
  call->SetState(csDisconnected);
  std::string file = TextAfterMarker(ReadShortText(Event.InformationText), "$FILE_NAME:");
  if (file.empty()) file = call->RecordingFile;
  // Only a recording of the program's own folder is deleted; a name that points elsewhere is left alone.
  if (!file.empty() && !call->KeepRecording) {
    if (DeleteRecordingFile(file))
      file.clear();
    else if (!IsRecordingFile(file, RecordingsFolder()))
      Log(3, "", {"VKR_Event", "RELEASE_IND", "recording outside the recordings folder not deleted", file});
  }
  if (TYMT_Library* calls = host_.CallListLibrary()) {
    Log(7, "", {"YMT_AddCall", "in"});
    calls->AddCall(call->CallGUID().c_str(), CallListEntryText(*call, file, base::Now()).c_str());
    Log(7, "", {"YMT_AddCall", "out"});
  }
  RefreshCallDisplay();
}

}  // namespace app
