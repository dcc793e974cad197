// The desktop form's call-control events: the dispatch of one event to its case, the monitor step after every
// event, and the monitor bridge's requests.
#include <memory>

#include <QTimer>

#include "app/callbacks/LibraryCallbacks.h"
#include "app/desktop/DesktopTexts.h"
#include "app/records/CallEventTexts.h"
#include "app/forms/DesktopForm.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "tspbridge/RnqLibrary.h"

namespace app {

namespace {

// Names the requests handled by RNQ_MessageReceiveHandler for its exception log; other ids give an
// empty text.
const char* RequestName(uint16_t Id) {
  switch (Id) {
    case VKE_MAKE_PREDICTIVE_CALL: return "MAKE_PREDICTIVE_CALL";
    case VKE_ANSWER_CALL: return "ANSWER_CALL";
    case VKE_RELEASE_CALL: return "RELEASE_CALL";
    default: return "";
  }
}

}  // namespace

void TQVO_MainDesktopForm::InstallCallEvents() {
  SetMessageHandler(WM_VKR_EVENT, [this](platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
    // The LPARAM tells which library sent the event. The flag is saved and put back because an
    // event can arrive while another is being handled, and the outer one must find its own sender
    // again. VKR_Event catches standard exceptions itself, so the restoring line is still reached
    // after one.
    const bool outer = EventFromImLibrary;
    EventFromImLibrary = static_cast<uint32_t>(l) == kImLibraryEvents;
    const platform::LRESULT result = VKR_Event(reinterpret_cast<const TVKR_EventMessage*>(w));
    EventFromImLibrary = outer;
    return result;
  });
  SetMessageHandler(WM_RNQ_EVENT, [this](platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    // The record is passed on as writable, since a new call's GUID is written back into it.
    return RNQ_MessageReceiveHandler(reinterpret_cast<TVKR_EventMessage*>(w));
  });
}

platform::LRESULT TQVO_MainDesktopForm::VKR_Event(const TVKR_EventMessage* Message) {
  if (Message == nullptr) return 0;
  try {
    Log(7, "", {"VKR_Event", base::IntToHex(Message->Event.EventId, 4)});
    const TDesktopEventTable::Row* row = eventTable_.Find(Message->Event.EventId);
    // The inner try keeps a failing row from skipping MonitorStep: the monitor bridge gets the
    // event even if its row threw or the table has no row for it.
    try {
      if (row != nullptr) {
        if (row->Name != nullptr) Log(7, "", {"VKR_Event", row->Name});
        if (row->Run) row->Run(*Message);
      }
    } catch (const std::exception& e) {
      Log(1, "", {row ? row->Label : "VKR_Event", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
    }
    MonitorStep(*Message);
  } catch (const std::exception& e) {
    Log(1, "", {"PHONE_MESSAGE_RECEIVE_HANDLER", "EXCEPTION", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
  return 0;
}

// A guard for the event rows: false means the row should do nothing more. With Release set, the
// call named in the event is also released, so it is not left standing with nobody logged in to
// take it.
bool TQVO_MainDesktopForm::EventLoggedIn(const TVKR_Event& Event, bool Release) {
  if (login_->LoggedIn) return true;
  Log(7, "", {"VKR_Event", "WARNING: Not logged in; message ignored"});
  if (Release) RELEASE_CALL(ReadShortText(Event.CALL_GUID), "");
  return false;
}

// The bridge gets a copy with the party addresses cut to their user parts; the library's record stays as it is.
void TQVO_MainDesktopForm::MonitorStep(const TVKR_EventMessage& Message) {
  if (!login_->MonitorLibrary) return;
  try {
    // The copy lives until this step ends. A failure in here is logged and goes no further, so the
    // bridge cannot disturb the event's own handling.
    auto copy = std::make_unique<TVKR_EventMessage>(Message);
    WriteShortText(copy->Event.CALLED_PARTY_ADDRESS,
                   AddressUserPart(ReadShortText(Message.Event.CALLED_PARTY_ADDRESS)));
    WriteShortText(copy->Event.CALLING_PARTY_ADDRESS,
                   AddressUserPart(ReadShortText(Message.Event.CALLING_PARTY_ADDRESS)));
    login_->MonitorLibrary->CALL_DEVICE_EVENT_HANDLER(*copy);
  } catch (const std::exception& e) {
    Log(1, "", {"PHONE_MESSAGE_RECEIVE_HANDLER", "EXCEPTION", "CALL_DEVICE_EVENT_HANDLER", base::ExceptionMessage(e)});
  }
}

// The result is 1 only for a predictive call that was made; answering, releasing, unknown ids and
// failures give 0. Both exits pass ReplyMessage the same value they return.
platform::LRESULT TQVO_MainDesktopForm::RNQ_MessageReceiveHandler(TVKR_EventMessage* Message) {
  platform::LRESULT result = 0;
  if (!login_->LoggedIn) {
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
            // The GUID goes into the sender's record before the reply, so a sender that gets 1 can
            // read it there. On 0 the field keeps what it held.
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
      // The exception stops here so that the reply below is still given, with the result at 0.
      Log(1, "",
          {"SERVER_MESSAGE_RECEIVE_HANDLER", "EXCEPTION", RequestName(event.EventId), base::ExceptionMessage(e)});
    }
  }
  platform::ReplyMessage(result);
  return result;
}

}  // namespace app
