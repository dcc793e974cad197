#include <exception>
#include <string>

#include "base/Exceptions.h"
#include "callcontrol/messages/MessagesComponent.h"
#include "callcontrol/sip/RecordTexts.h"

namespace callcontrol {

namespace {

constexpr const char* kMessageModule = "MESSAGE_NOTIFY_HANDLER";

}  // namespace

void TSIP_MessagesComponent::RegisterHandlers(TSIP_EventDispatcher& Dispatcher) {
  using Group = TSIP_EventDispatcher::Group;
  Dispatcher.Register(Group::Information, EVENT_MESSAGE_NEW, {}, [this](const SIP_UA_EVENT& R) { NewMessage(R); });
  for (int32_t code : {EVENT_MESSAGE_PROCEEDING, EVENT_MESSAGE_ANSWERED, EVENT_MESSAGE_FAILURE})
    Dispatcher.Register(Group::Information, code, {}, [this](const SIP_UA_EVENT& R) { MessageAnswer(R); });
}

void TSIP_MessagesComponent::NewMessage(const SIP_UA_EVENT& R) {
  using namespace callevents;
  TVKR_SIP_Channel& ch = channel_;
  const std::string from = RecordText(R.From), event = RecordText(R.Event), accept = RecordText(R.Accept);
  const TRecordBody whole = ch.EventBody(R);
  const std::string& body = whole.Text;
  // What a message says is the user's own: the log tells only how long it is.
  ch.LOG(5, "", {kMessageModule, "EVENT_MESSAGE_NEW",
                 "FROM: " + from + ", EVENT: " + event + ", ACCEPT: " + accept + ", TEXT: " +
                     std::to_string(body.size()) + " bytes"});
  ch.LOG(5, "", {kMessageModule, "EVENT_MESSAGE_NEW", RecordIds(R, true)});
  // A message is filed under its sender: one whose From names no address, or one too long to be carried whole, is
  // refused, not posted.
  const std::string sender = RecordTextCut(R.From) ? std::string() : ch.DECODE_ADDRESS(from);
  if (sender.empty()) {
    ch.LOG(1, "", {kMessageModule, "WARNING", "EVENT_MESSAGE_NEW", "NO_SENDER_ADDRESS", from});
    if (ch.EngineLibrary) ch.EngineLibrary->UA_MESSAGE_ANSWER(R.Tid, 400);
    return;
  }
  try {
    TVKR_Event e = ZeroedEvent();
    WriteShortText(e.CALLING_PARTY_ADDRESS, sender);
    WriteShortText(e.InformationText, "$MESSAGE:" + event + "," + RecordText(R.ContentType));
    // The request's identity: a copy of it that reaches this channel again, or the account's other channel, is
    // told by it, never by its text.
    const std::string callId = RecordText(R.CallId);
    if (!callId.empty()) WriteShortText(e.MessageKey, std::to_string(R.CSeq) + " " + callId);
    if (!whole.Whole)
      ch.LOG(1, "", {kMessageModule, "WARNING", "EVENT_MESSAGE_NEW", "BODY_CUT", static_cast<uint64_t>(body.size()),
                     static_cast<uint64_t>(R.BodyLength)});
    ch.POST_MESSAGE_TEXT(nullptr, VKE_INSTANT_MESSAGE, &e, body, whole.Whole);
  } catch (...) {
    ch.LOG(0, "", {kMessageModule, "EXCEPTION", "EVENT_MESSAGE_NEW", base::ExceptionMessage(std::current_exception())});
  }
  if (ch.EngineLibrary) ch.EngineLibrary->UA_MESSAGE_ANSWER(R.Tid, 200);
}

void TSIP_MessagesComponent::MessageAnswer(const SIP_UA_EVENT& R) {
  using namespace callevents;
  TVKR_SIP_Channel& ch = channel_;
  const char* name = R.Code == EVENT_MESSAGE_PROCEEDING ? "EVENT_MESSAGE_PROCEEDING"
                     : R.Code == EVENT_MESSAGE_ANSWERED ? "EVENT_MESSAGE_ANSWERED"
                                                        : "EVENT_MESSAGE_FAILURE";
  ch.LOG(5, "", {kMessageModule, name, RecordIds(R, false)});
  try {
    TVKR_Event e = ZeroedEvent();
    uint16_t id = VKE_MESSAGE_PROCEEDING;
    if (R.Code != EVENT_MESSAGE_PROCEEDING) {
      WriteShortText(e.CALLING_PARTY_ADDRESS, ch.DECODE_ADDRESS(RecordText(R.From)));
      WriteShortText(e.CALLED_PARTY_ADDRESS, ch.DECODE_ADDRESS(RecordText(R.To)));
      id = R.Code == EVENT_MESSAGE_ANSWERED ? VKE_MESSAGE_ANSWERED : VKE_MESSAGE_FAILURE;
    }
    ch.POST_MESSAGE(nullptr, id, &e, nullptr);
  } catch (...) {
    ch.LOG(0, "", {kMessageModule, "EXCEPTION", name, base::ExceptionMessage(std::current_exception())});
  }
}

}  // namespace callcontrol
