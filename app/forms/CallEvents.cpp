// The desktop form's call-control events: the dispatch of one event to its case, the monitor step after every
// event, and the monitor bridge's requests.
#include <memory>

#include <QTimer>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/forms/CallEventTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "tspbridge/RnqLibrary.h"

namespace app {

namespace {

// The logged name of an event and the label of its exception log; no name: only the entry is logged.
struct TEventName {
  uint16_t Id;
  const char* Name;
  const char* Label;
};
constexpr TEventName kEventNames[] = {
    {VKE_SETUP_IND, "VKE_SETUP_IND", "SETUP_IND"},
    {VKE_CONNECT_IND, "VKE_CONNECT_IND/ACK", "CONNECT_IND"},
    {VKE_CONNECT_ACK, "VKE_CONNECT_IND/ACK", "CONNECT_IND"},
    {VKE_PROCEEDING_IND, "VKE_PROCEEDING_IND", "PROCEEDING_IND"},
    {VKE_ALERTING_IND, nullptr, "ALERTING_IND"},
    {VKE_INFO_USER, "VKE_INFO_USER", "INFO_USER"},
    {VKE_RELEASE_IND, "VKE_RELEASE_IND", "RELEASE_IND"},
    {VKE_HOLD_ACK, "VKE_HOLD_ACK", "HOLD_ACK"},
    {VKE_RETRIEVE_ACK, "VKE_RETRIEVE_ACK", "RETRIEVE_ACK"},
    {VKE_DISCONNECT_IND, "VKE_DISCONNECT_IND", "DISCONNECT_IND"},
    {VKE_STATUS_IND, "VKE_STATUS_IND", "STATUS_IND"},
    {VKE_INFO_REDIRECTED, "VKE_INFO_REDIRECTED", "INFO_REDIRECTED"},
    {VKE_INFO_REDIRECTION, "VKE_INFO_REDIRECTION", "INFO_REDIRECTION"},
    {VKE_OPEN_MEDIA_CHANNEL, "VKE_OPEN_MEDIA_CHANNEL", "OPEN_MEDIA_CHANNEL"},
    {VKE_ACCOUNT_UNREGISTERING, "VKE_ACCOUNT_UNREGISTERING", "ACCOUNT_UNREGISTERING"},
    {VKE_ACCOUNT_NOT_REGISTERED, "VKE_ACCOUNT_NOT_REGISTERED", "ACCOUNT_NOT_REGISTERED"},
    {VKE_ACCOUNT_REGISTERING, "VKE_ACCOUNT_REGISTERING", "ACCOUNT_REGISTERING"},
    {VKE_ACCOUNT_REGISTERED, "VKE_ACCOUNT_REGISTERED", "ACCOUNT_REGISTERED"},
    {VKE_INSTANT_MESSAGE, "VKE_INSTANT_MESSAGE", "INSTANT_MESSAGE"},
    {VKE_WATCHER_NEW, "VKE_WATCHER_NEW", "WATCHER_NEW"},
    {VKE_SUBSCRIPTION_UPDATE, "VKE_SUBSCRIPTION_UPDATE", "SUBSCRIPTION_UPDATE"},
    {VKE_SUBSCRIPTION_CLOSED, "VKE_SUBSCRIPTION_CLOSED", "SUBSCRIPTION_CLOSED"},
    {VKE_SUBSCRIPTION_NO_ANSWER, "VKE_SUBSCRIPTION_NO_ANSWER", "SUBSCRIPTION_NO_ANSWER"},
    {VKE_SUBSCRIPTION_PROCEEDING, "VKE_SUBSCRIPTION_PROCEEDING", "SUBSCRIPTION_PROCEEDING"},
    {VKE_SUBSCRIPTION_ANSWERED, "VKE_SUBSCRIPTION_ANSWERED", "SUBSCRIPTION_ANSWERED"},
    {VKE_SUBSCRIPTION_REDIRECTED, "VKE_SUBSCRIPTION_REDIRECTED", "SUBSCRIPTION_REDIRECTED"},
    {VKE_SUBSCRIPTION_REQUEST_FAILURE, "VKE_SUBSCRIPTION_REQUEST_FAILURE", "SUBSCRIPTION_REQUEST_FAILURE"},
    {VKE_SUBSCRIPTION_SERVER_FAILURE, "VKE_SUBSCRIPTION_SERVER_FAILURE", "SUBSCRIPTION_SERVER_FAILURE"},
    {VKE_SUBSCRIPTION_GLOBAL_FAILURE, "VKE_SUBSCRIPTION_GLOBAL_FAILURE", "SUBSCRIPTION_GLOBAL_FAILURE"},
    {VKE_SUBSCRIPTION_NOTIFY, "VKE_SUBSCRIPTION_NOTIFY", "SUBSCRIPTION_NOTIFY"},
    {VKE_SUBSCRIPTION_RELEASED, "VKE_SUBSCRIPTION_RELEASED", "SUBSCRIPTION_RELEASED"},
    {VKE_MESSAGE_NEW, "VKE_MESSAGE_NEW", "MESSAGE_NEW"},
    {VKE_MESSAGE_PROCEEDING, "VKE_MESSAGE_PROCEEDING", "MESSAGE_PROCEEDING"},
    {VKE_MESSAGE_ANSWERED, "VKE_MESSAGE_ANSWERED", "MESSAGE_ANSWERED"},
    {VKE_MESSAGE_FAILURE, "VKE_MESSAGE_FAILURE", "MESSAGE_FAILURE"},
};

const TEventName* FindEventName(uint16_t Id) {
  for (const TEventName& name : kEventNames)
    if (name.Id == Id) return &name;
  return nullptr;
}

const char* RequestName(uint16_t Id) {
  switch (Id) {
    case VKE_MAKE_PREDICTIVE_CALL: return "MAKE_PREDICTIVE_CALL";
    case VKE_ANSWER_CALL: return "ANSWER_CALL";
    case VKE_RELEASE_CALL: return "RELEASE_CALL";
    default: return "";
  }
}

}  // namespace

bool TQVO_MainDesktopForm::InstallCallEvents() {
  SetMessageHandler(WM_VKR_EVENT, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    const bool outer = EventFromImLibrary;
    EventFromImLibrary = static_cast<uint32_t>(l) == kImLibraryEvents;
    const platform::LRESULT result = VKR_Event(reinterpret_cast<const TVKR_EventMessage*>(w));
    EventFromImLibrary = outer;
    return result;
  });
  SetMessageHandler(WM_RNQ_EVENT, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    return RNQ_MessageReceiveHandler(reinterpret_cast<TVKR_EventMessage*>(w));
  });
  return true;
}

QTimer* TQVO_MainDesktopForm::MakeAnsweringMachineTimer() {
  auto* timer = new QTimer(this);
  timer->setInterval(1000);
  return timer;
}

platform::LRESULT TQVO_MainDesktopForm::VKR_Event(const TVKR_EventMessage* Message) {
  if (Message == nullptr) return 0;
  try {
    Log(7, "", {"VKR_Event", base::IntToHex(Message->Event.EventId, 4)});
    const TEventName* name = FindEventName(Message->Event.EventId);
    try {
      CallEventCase(*Message);
    } catch (const std::exception& e) {
      Log(1, "", {name ? name->Label : "VKR_Event", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
    }
    MonitorStep(*Message);
  } catch (const std::exception& e) {
    Log(1, "", {"PHONE_MESSAGE_RECEIVE_HANDLER", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  return 0;
}

bool TQVO_MainDesktopForm::EventLoggedIn(const TVKR_Event& Event, bool Release) {
  if (LoggedIn) return true;
  Log(7, "", {"VKR_Event", "WARNING: Not logged in; message ignored"});
  if (Release) RELEASE_CALL(ReadShortText(Event.CALL_GUID), "");
  return false;
}

void TQVO_MainDesktopForm::CallEventCase(const TVKR_EventMessage& Message) {
  const TVKR_Event& event = Message.Event;
  const TEventName* name = FindEventName(event.EventId);
  if (name == nullptr) return;
  if (name->Name != nullptr) Log(7, "", {"VKR_Event", name->Name});
  const std::string guid = ReadShortText(event.CALL_GUID);
  switch (event.EventId) {
    case VKE_SETUP_IND:
      OnIncomingCall(Message);
      break;
    case VKE_CONNECT_IND:
    case VKE_CONNECT_ACK:
      if (EventLoggedIn(event, true)) OnCallConnected(event);
      break;
    case VKE_PROCEEDING_IND:
      if (!EventLoggedIn(event, true)) break;
      CallMenu(2);
      FIND_CALL(guid, false);
      break;
    case VKE_ALERTING_IND:
      UpdateCallTones(false);
      break;
    case VKE_INFO_USER:
      if (EventLoggedIn(event, false)) OnUserInformation(event);
      break;
    case VKE_RELEASE_IND:
      OnCallReleased(event);
      break;
    case VKE_HOLD_ACK:
    case VKE_RETRIEVE_ACK: {
      if (!EventLoggedIn(event, true)) break;
      TQVO_Call* call = FIND_CALL(guid, false);
      if (call == nullptr) break;
      if (event.EventId == VKE_HOLD_ACK) {
        call->SetState(csHeld);
      } else {
        call->SetState(csActive);
        call->Muted = false;
        QVO_VolumeTimer->start();
      }
      RefreshCallDisplay();
      break;
    }
    case VKE_DISCONNECT_IND:
      OnCallDisconnected(event);
      break;
    case VKE_STATUS_IND:
      if (EventLoggedIn(event, false)) OnServiceStatus(event);
      break;
    case VKE_INFO_REDIRECTED:
      EventLoggedIn(event, true);
      break;
    case VKE_INFO_REDIRECTION: {
      const std::string target = ReadShortText(event.RedirectionAddress);
      Log(7, "", {"VKR_Event", "VKE_INFO_REDIRECTION", target});
      if (!EventLoggedIn(event, true) || target.empty()) break;
      REMOVE_CALL(guid);
      std::string newGuid;
      MAKE_CALL("", "", target, "", "", newGuid, 3, false);
      break;
    }
    case VKE_OPEN_MEDIA_CHANNEL:
      if (!EventLoggedIn(event, true)) break;
      if (TQVO_Call* call = FIND_CALL(guid, false)) call->MediaOpen = true;
      UpdateCallTones(false);
      break;
    case VKE_ACCOUNT_UNREGISTERING:
      RegistrationPanelText =
          CallText(3, "UNREGISTERING USER") + " " + base::GetField('@', gLoginUsername, 0) + "...";
      break;
    case VKE_ACCOUNT_NOT_REGISTERED:
      RegistrationPanelText = CallText(4, "NOT REGISTERED");
      // The log-off frees the channel, which waits for the library's message thread; that thread waits in this
      // very send. So the log-off runs once the handler has returned.
      QTimer::singleShot(0, this, [this] { QVO_MenuLogOffClick(); });
      break;
    case VKE_ACCOUNT_REGISTERING:
      OnRegistering(event);
      break;
    case VKE_ACCOUNT_REGISTERED:
      OnRegistered(event);
      break;
    case VKE_INSTANT_MESSAGE:
      if (EventLoggedIn(event, false)) OnInstantMessage(Message);
      break;
    case VKE_WATCHER_NEW:
      Log(7, "", {"VKR_Event", "VKE_WATCHER_NEW", "uui=" + ReadShortText(event.InformationText)});
      if (EventLoggedIn(event, false)) OnWatcherRequest(event);
      break;
    case VKE_SUBSCRIPTION_REQUEST_FAILURE:
      if (EventLoggedIn(event, false)) OnSubscriptionFailure(event);
      break;
    case VKE_SUBSCRIPTION_NOTIFY:
      if (EventLoggedIn(event, false)) OnSubscriptionNotify(Message);
      break;
    case VKE_MESSAGE_ANSWERED:
      EventLoggedIn(event, false);
      break;
    case VKE_MESSAGE_FAILURE:
      if (EventLoggedIn(event, false)) OnMessageFailure(event);
      break;
    default:
      break;  // logged only
  }
}

// The bridge gets a copy with the party addresses cut to their user parts; the library's record stays as it is.
void TQVO_MainDesktopForm::MonitorStep(const TVKR_EventMessage& Message) {
  if (!MonitorLibrary) return;
  try {
    auto copy = std::make_unique<TVKR_EventMessage>(Message);
    WriteShortText(copy->Event.CALLED_PARTY_ADDRESS, AddressUserPart(ReadShortText(Message.Event.CALLED_PARTY_ADDRESS)));
    WriteShortText(copy->Event.CALLING_PARTY_ADDRESS,
                   AddressUserPart(ReadShortText(Message.Event.CALLING_PARTY_ADDRESS)));
    MonitorLibrary->CALL_DEVICE_EVENT_HANDLER(*copy);
  } catch (const std::exception& e) {
    Log(1, "", {"PHONE_MESSAGE_RECEIVE_HANDLER", "EXCEPTION", "CALL_DEVICE_EVENT_HANDLER", base::ExceptionMessage(e)});
  }
}

platform::LRESULT TQVO_MainDesktopForm::RNQ_MessageReceiveHandler(TVKR_EventMessage* Message) {
  platform::LRESULT result = 0;
  if (!LoggedIn) {
    Log(7, "", {"RNQ_MessageReceiveHandler", "WARNING: Not logged in; message ignored"});
    platform::ReplyMessage(result);
    return result;
  }
  if (Message != nullptr) {
    TVKR_Event& event = Message->Event;
    const std::string guid = ReadShortText(event.CALL_GUID);
    try {
      switch (event.EventId) {
        case VKE_MAKE_PREDICTIVE_CALL: {
          std::string newGuid;
          if (MAKE_CALL("", ReadShortText(event.CallingPartyDisplay), ReadShortText(event.CALLED_PARTY_ADDRESS),
                        ReadShortText(event.CalledPartyDisplay), ReadShortText(event.InformationText), newGuid, 3,
                        false)) {
            WriteShortText(event.CALL_GUID, newGuid);
            result = 1;
          }
          break;
        }
        case VKE_ANSWER_CALL:
          ANSWER_CALL(guid, ReadShortText(event.InformationText));
          break;
        case VKE_RELEASE_CALL:
          RELEASE_CALL(guid, ReadShortText(event.InformationText));
          break;
        default:
          break;
      }
    } catch (const std::exception& e) {
      Log(1, "", {"SERVER_MESSAGE_RECEIVE_HANDLER", "EXCEPTION", RequestName(event.EventId), base::ExceptionMessage(e)});
    }
  }
  platform::ReplyMessage(result);
  return result;
}

}  // namespace app
