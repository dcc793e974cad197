// The call events of the desktop form: an incoming call, connected, disconnected and released calls, and the
// message conversations that arrive as calls.
#include <filesystem>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/CallEventTexts.h"
#include "app/forms/ChatForm.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MainWindow.h"
#include "app/records/Recordings.h"
#include "app/globals/Globals.h"
#include "base/Fields.h"
#include "base/SysUtils.h"

namespace app {

// The calls' events: set-up, progress, connection, hold and retrieval, media, redirection and the end of a call.
void TQVO_MainDesktopForm::AddCallEventRows(TDesktopEventTable& Events) {
  Events.Add(VKE_SETUP_IND, "VKE_SETUP_IND", "SETUP_IND", [this](const TVKR_EventMessage& Message) {
    OnIncomingCall(Message);
  });
  auto connected = [this](const TVKR_EventMessage& Message) {
    if (EventLoggedIn(Message.Event, true)) OnCallConnected(Message.Event);
  };
  Events.Add(VKE_CONNECT_IND, "VKE_CONNECT_IND/ACK", "CONNECT_IND", connected);
  Events.Add(VKE_CONNECT_ACK, "VKE_CONNECT_IND/ACK", "CONNECT_IND", connected);
  Events.Add(VKE_PROCEEDING_IND, "VKE_PROCEEDING_IND", "PROCEEDING_IND", [this](const TVKR_EventMessage& Message) {
    if (!EventLoggedIn(Message.Event, true)) return;
    CallMenu(2);
    FIND_CALL(ReadShortText(Message.Event.CALL_GUID), false);
  });
  Events.Add(VKE_ALERTING_IND, nullptr, "ALERTING_IND", [this](const TVKR_EventMessage&) { UpdateCallTones(false); });
  Events.Add(VKE_RELEASE_IND, "VKE_RELEASE_IND", "RELEASE_IND", [this](const TVKR_EventMessage& Message) {
    OnCallReleased(Message.Event);
  });
  auto heldOrRetrieved = [this](const TVKR_EventMessage& Message) {
    const TVKR_Event& event = Message.Event;
    if (!EventLoggedIn(event, true)) return;
    TQVO_Call* call = FIND_CALL(ReadShortText(event.CALL_GUID), false);
    if (call == nullptr) return;
    if (event.EventId == VKE_HOLD_ACK) {
      call->SetState(csHeld);
    } else {
      call->SetState(csActive);
      call->Muted = false;
      Calls().QVO_VolumeTimer->start();
    }
    RefreshCallDisplay();
  };
  Events.Add(VKE_HOLD_ACK, "VKE_HOLD_ACK", "HOLD_ACK", heldOrRetrieved);
  Events.Add(VKE_RETRIEVE_ACK, "VKE_RETRIEVE_ACK", "RETRIEVE_ACK", heldOrRetrieved);
  Events.Add(VKE_DISCONNECT_IND, "VKE_DISCONNECT_IND", "DISCONNECT_IND", [this](const TVKR_EventMessage& Message) {
    OnCallDisconnected(Message.Event);
  });
  Events.Add(VKE_INFO_REDIRECTED, "VKE_INFO_REDIRECTED", "INFO_REDIRECTED", [this](const TVKR_EventMessage& Message) {
    EventLoggedIn(Message.Event, true);
  });
  Events.Add(VKE_INFO_REDIRECTION, "VKE_INFO_REDIRECTION", "INFO_REDIRECTION",
             [this](const TVKR_EventMessage& Message) {
               const TVKR_Event& event = Message.Event;
               const std::string target = ReadShortText(event.RedirectionAddress);
               Log(7, "", {"VKR_Event", "VKE_INFO_REDIRECTION", target});
               if (!EventLoggedIn(event, true) || target.empty()) return;
               REMOVE_CALL(ReadShortText(event.CALL_GUID));
               std::string newGuid;
               MAKE_CALL("", "", target, "", "", newGuid, 3, false);
             });
  Events.Add(VKE_OPEN_MEDIA_CHANNEL, "VKE_OPEN_MEDIA_CHANNEL", "OPEN_MEDIA_CHANNEL",
             [this](const TVKR_EventMessage& Message) {
               if (!EventLoggedIn(Message.Event, true)) return;
               if (TQVO_Call* call = FIND_CALL(ReadShortText(Message.Event.CALL_GUID), false)) call->MediaOpen = true;
               UpdateCallTones(false);
             });
}

void TQVO_MainDesktopForm::OnIncomingCall(const TVKR_EventMessage& Message) {
  const TVKR_Event& event = Message.Event;
  const std::string guid = ReadShortText(event.CALL_GUID);
  // Every call operation goes to the main library: a voice call that the instant-messaging library of its own
  // raised (a proxy forks the account's calls to both) is none of the form's calls. It is left to that library,
  // which turns it away; answering or releasing it here would act on a call the main library does not know.
  if (EventFromImLibrary && !(EventCallFlags(event) & kCallFlagMessageConversation)) {
    Log(5, "", {"VKR_Event", "VKE_SETUP_IND", "voice call of the instant-messaging library ignored", guid});
    return;
  }
  // 1. Capacity, do-not-disturb, logged out.
  const int limit = CallWaitingEnabled && CallWaitingEnabled->Value() ? 2 : 1;
  if (CallCount() >= limit || (DndEnabled && DndEnabled->Value()) || !EventLoggedIn(event, false)) {
    RELEASE_CALL(guid, "");
    return;
  }
  // 2. Blocked callers.
  const std::string calling = ReadShortText(event.CALLING_PARTY_ADDRESS);
  const std::string callingName = ReadShortText(event.CallingPartyDisplay);
  if (IsBlockedParty(BlockedUsers, calling, callingName)) {
    Log(7, "", {"VKR_Event", "WARNING: number blacklisted; message ignored"});
    Log(7, "", {"VKR_Event", "Blacklist=" + BlockedUsers});
    RELEASE_CALL(guid, "");
    return;
  }
  // 3.
  RestoreForIncomingCall();
  // 4. A message conversation makes no call record.
  if (EventCallFlags(event) & kCallFlagMessageConversation) {
    if (ImMessageSupported()) StartMessageConversation(callingName, guid);
    return;
  }
  // 5. A voice call.
  ADD_CALL(guid, CALL_KIND_INCOMING, csDelivered, calling, callingName, ReadShortText(event.CALLED_PARTY_ADDRESS), "",
           ReadShortText(event.InformationText));
  if (Calls().AnsweringMachineOn) {
    // Each call rings the full limit, whatever became of the one before (answered by hand, missed, taken).
    Calls().AutoAnswerRingCount = 0;
    Calls().QVO_AnsweringMachineT->start();
  } else if (Calls().AutoAnswerOn) {
    QueueCommand("ANSWERCALL", "", 0);
  }
  UpdateCallTones(true);
}

void TQVO_MainDesktopForm::OnCallConnected(const TVKR_Event& Event) {
  const std::string guid = ReadShortText(Event.CALL_GUID);
  struct TTones {
    TQVO_MainDesktopForm& Form;
    ~TTones() { Form.UpdateCallTones(false); }
  } tones{*this};
  if (ImMessageSupported() && IsMessageConversation(guid)) return;
  TQVO_Call* call = FIND_CALL(guid, false);
  if (call == nullptr) return;
  TQVO_Call* other = FIND_ACTIVE_CALL();
  call->SetState(csActive);
  if (call->Connected == 0) call->Connected = base::Now();
  TQVO_Call* conference = call->Conference();
  if (conference != nullptr && conference->Kind() == CALL_KIND_CONFERENCE) {
    Calls().QVO_VolumeTimer->start();
    CONFERENCE_ADD_USER(call->CallGUID());
  } else if (other != nullptr && other != call) {
    // Another call is active: the one that just connected waits on hold.
    HOLD_CALL(call->CallGUID());
  } else {
    Calls().QVO_VolumeTimer->start();
    if (Calls().AnsweringMachineOn) {
      if (Calls().AutoAnswerRingCount >= Calls().AutoAnswerRingLimit) {
        std::error_code error;
        const std::string message = Calls().AnsweringMessage ? Calls().AnsweringMessage->Value() : std::string();
        if (Calls().AnsweringMessage && (message.empty() || !std::filesystem::exists(message, error)))
          Calls().AnsweringMessage->SetValue(Calls().DefaultAnsweringMessage);
        if (Calls().AnsweringMessage && !Calls().AnsweringMessage->Value().empty()) {
          QueueCommand("PLAYFILE1", "", 0);
        } else {
          call->RecordDelay = 0;
          call->RecordRequestTick = Now();
        }
        Calls().AutoAnswerRingCount = 0;
        Calls().QVO_AnsweringMachineT->stop();
      }
    } else if (Calls().AutoAnswerOn && Calls().AutoAnswerMessage && !Calls().AutoAnswerMessage->Value().empty()) {
      QueueCommand("PLAYFILE", "", 0);
    }
  }
  RefreshCallDisplay();
}

void TQVO_MainDesktopForm::OnCallDisconnected(const TVKR_Event& Event) {
  const std::string guid = ReadShortText(Event.CALL_GUID);
  struct TTones {
    TQVO_MainDesktopForm& Form;
    ~TTones() { Form.UpdateCallTones(false); }
  } tones{*this};
  if (ImMessageSupported() && IsMessageConversation(guid)) return;
  TQVO_Call* call = FIND_CALL(guid, false);
  if (call == nullptr) {
    RELEASE_CALL(guid, "");
    return;
  }
  call->SetState(csDisconnected);
  call->Ended = base::Now();
  call->Cause = Event.Cause;
  call->CauseText = CauseText(Event.Cause);
  const std::string called = call->GetCalledParty();
  if (call->Kind() == CALL_KIND_OUTGOING && !called.empty()) {
    // A dialled service code: the service's state is asked again.
    for (int i = 0; i < ServicePrefixes.Count(); ++i) {
      const std::string& line = ServicePrefixes.Strings(i);
      const std::string prefix = base::GetField('\t', line, 0);
      if (prefix.empty() || called.size() < prefix.size()) continue;
      if (!base::SameText(called.substr(0, prefix.size()), prefix)) continue;
      QueueCommand("INTERROGATE", base::GetField('\t', line, 1), 0);
      break;
    }
  }
  RefreshCallDisplay();
}

void TQVO_MainDesktopForm::OnCallReleased(const TVKR_Event& Event) {
  const std::string guid = ReadShortText(Event.CALL_GUID);
  struct TEnd {
    TQVO_MainDesktopForm& Form;
    bool Remove = false;
    ~TEnd() {
      if (Remove) Form.REMOVE_CALL(Guid);
      Form.UpdateCallTones(false);
    }
    std::string Guid;
  } end{*this, false, guid};
  if (ImMessageSupported() && IsMessageConversation(guid)) return;
  end.Remove = true;
  TQVO_Call* call = FIND_CALL(guid, false);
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
  if (YmtLibrary) {
    Log(7, "", {"YMT_AddCall", "in"});
    YmtLibrary->AddCall(call->CallGUID().c_str(), CallListEntryText(*call, file, base::Now()).c_str());
    Log(7, "", {"YMT_AddCall", "out"});
  }
  RefreshCallDisplay();
}

void TQVO_MainDesktopForm::StartMessageConversation(const std::string& Alias, const std::string& CallGUID) {
  const int index = QVO_SelectChatForm(Alias, CallGUID);
  if (index >= 0) ChatForms[static_cast<size_t>(index)]->SetTag(1);
}

bool TQVO_MainDesktopForm::IsMessageConversation(const std::string& CallGUID) {
  if (CallGUID.empty()) return false;
  for (TQVO_ChatForm* chat : ChatForms)
    if (chat->Tag() == 1 && base::FindField(';', CallGUID, chat->ChatIds) >= 0) return true;
  return false;
}

void TQVO_MainDesktopForm::RestoreForIncomingCall() {
  if (MainWindow == nullptr || !MainWindow->isVisible()) return;
  if (MainWindow->isMinimized()) MainWindow->showNormal();
  MainWindow->raise();
}

}  // namespace app
