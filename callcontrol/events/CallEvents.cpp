// The SIP channel's call events: the dispatch with one error guard per case, the helpers the cases share, and
// the events of a call's set-up (incoming call, re-INVITE, provisional answers, final success answer and the
// ACK of an answer the channel sent).
#include <cstring>
#include <exception>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/props/PropertyList.h"
#include "callcontrol/events/CallEventCases.h"
#include "callcontrol/events/CallEvents.h"

namespace callcontrol {

namespace callevents {

// Call and Ref always agree: on success Ref holds the call the returned pointer belongs to,
// otherwise both are empty. The pointer is only borrowed from Ref, so a caller keeps Ref alive for
// as long as it uses the call.
TVKR_SIP_Call* FindRecordCall(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record, TVKR_CallRef& Ref,
                              const char* LogName, const char* NotFound) {
  // Cleared first, so that a record without a usable cid cannot return a call left in Ref from
  // before.
  Ref.reset();
  // Engine call ids start at 1; a call that never reached the engine has none.
  if (Record.Cid > 0) Channel.FIND_ENGINE_CALL(Record.Cid, Ref);
  // The cast of an empty Ref gives null too, so "no such call" and "listed, but not a SIP call"
  // take the same path below.
  auto* call = dynamic_cast<TVKR_SIP_Call*>(Ref.get());
  if (call == nullptr) {
    Ref.reset();
    if (NotFound != nullptr) Channel.LOG(5, "", {LogName, NotFound, "CID: " + std::to_string(Record.Cid)});
  }
  return call;
}

// The tags are kept by header, not by side: FromTag comes from From and ToTag from To whatever the
// call's direction, so code that needs the local or the remote tag has to look at Direction.
void TakeDialogFields(TVKR_SIP_Channel& Channel, TVKR_SIP_Call& Call, const SIP_UA_EVENT& Record, bool WithCallId) {
  // The plain ids are stored before any header text is decoded, so they are already in the call if
  // a decoder throws.
  Call.EngineTransactionId = Record.Tid;
  Call.EngineDialogId = Record.Did;
  if (WithCallId) Call.DialogCallId = RecordText(Record.CallId);
  Call.FromTag = Channel.DECODE_ADDRESS_TAG(RecordText(Record.From));
  Call.ToTag = Channel.DECODE_ADDRESS_TAG(RecordText(Record.To));
  Call.RemoteVia = RecordText(Record.Via);
  Call.RemoteContact = RecordText(Record.Contact);
}

// The body is looked up by the call's EngineDialogId, so a caller stores the record's Did in the
// call first. True only says that a body was read; whether it can carry sound is for
// JudgeRemoteSdp to decide.
bool ReadRemoteSdp(TVKR_SIP_Channel& Channel, TVKR_SIP_Call& Call, const char* LogName) {
  try {
    if (!Channel.EngineLibrary) return false;
    base::TZNB_PropertyList properties;
    if (!Channel.EngineLibrary->UA_GET_MESSAGE_BODY(Call.EngineDialogId, &properties)) return false;
    Call.RemoteMediaAddress = base::UpperCase(base::Trim(properties.GetValue("CONNECTION_INFORMATION")));
    const std::string media = properties.GetValue("MEDIA_DESCRIPTION");
    // MEDIA_DESCRIPTION is split at colons: field 0 is the port, field 1 the payload list matched
    // below. With "40000:8" the port becomes 40000 and "8" goes to the codec match; a missing or
    // non-numeric port becomes 0.
    Call.RemoteRtpPort = static_cast<uint16_t>(base::StrToIntDef(base::GetField(':', media, 0), 0) & 0xFFFF);
    // Put in upper case because the telephone-event entry is looked up by the upper-case name
    // "TELEPHONE-EVENT".
    const std::string attributes = base::UpperCase(base::Trim(properties.GetValue("MEDIA_ATTRIBUTES")));
    // Without a media library the address and port are still taken, while the codec and the
    // telephone-event payload keep their earlier values.
    if (Channel.MediaLibrary) {
      Call.SendCodec = Channel.MediaLibrary->FIND_PAYLOAD_MATCH(base::GetField(':', media, 1), attributes);
      Call.TelephoneEventPayload = Channel.MediaLibrary->FIND_PAYLOAD_TYPE_ID("TELEPHONE-EVENT", attributes);
    }
    return true;
  } catch (...) {
    // Nothing is thrown to the caller, which sees the same false as for a missing body. Fields
    // assigned before the exception keep their new values.
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", LogName, "PROPERTY_LIST", base::CurrentExceptionMessage()});
  }
  return false;
}

// A SIP response repeats the From and To of its request, so for an incoming INVITE and for answers
// to an outgoing one alike, the calling party is the side that placed the call.
void FillPartyAddresses(TVKR_SIP_Channel& Channel, TVKR_Event& Template, const SIP_UA_EVENT& Record) {
  const std::string from = RecordText(Record.From);
  WriteShortText(Template.CALLING_PARTY_ADDRESS, Channel.DECODE_ADDRESS(from));
  WriteShortText(Template.CallingPartyDisplay, Channel.DECODE_DISPLAY_NAME(from));
  WriteShortText(Template.CALLED_PARTY_ADDRESS, Channel.DECODE_ADDRESS(RecordText(Record.To)));
}

// The refusals come before CREATE_CALL, so a refused INVITE leaves no call object and no event
// behind. After them the order is: fill the call, list it, send 180, tell the application.
void IncomingCall(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_INVITE";
  Channel.LOG(5, "", {kName, RecordNumbers(Record)});
  // A channel without media (the instance that carries presence and messages) takes no call. A proxy forks the
  // calls of an account to every registration of it, so this one answers 488 and rings nothing: the proxy holds a
  // 4xx of one branch until the others answer and passes on the one that rings (a 6xx would cancel them all).
  if (Channel.Account().DisableMediaLibrary()) {
    Channel.LOG(5, "", {kName, "NO_MEDIA", "ANSWER 488", "CID: " + std::to_string(Record.Cid)});
    if (Channel.EngineLibrary)
      Channel.EngineLibrary->UA_CALL_REFUSE(
          Record.Tid, 488, OfferWarning(Channel, TOfferVerdict::NoAudioStream, RecordText(Record.Via)));
    return;
  }
  // The caller is whom the call is shown as and checked against: a From that names no address, or one too long to
  // be carried whole, is refused, never taken for nobody.
  std::string caller;
  // A cut From is not decoded at all, and a decoder that throws leaves caller unassigned. Both
  // therefore end in the same 400 as a From without an address.
  try {
    if (!RecordTextCut(Record.From)) caller = Channel.DECODE_ADDRESS(RecordText(Record.From));
  } catch (...) {
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", kName, base::CurrentExceptionMessage()});
  }
  if (caller.empty()) {
    Channel.LOG(1, "", {kName, "WARNING", "NO_CALLER_ADDRESS", "ANSWER 400", RecordText(Record.From)});
    if (Channel.EngineLibrary) Channel.EngineLibrary->UA_CALL_ANSWER(Record.Tid, 400, "", "");
    return;
  }
  // Nothing rings that cannot carry sound: an offer without a stream or a codec this side can take is refused
  // (488 with a Warning, RFC 3261 21.4.26). An INVITE without an offer gets ours in the answer, and the peer's
  // answer is checked when its ACK brings it (RFC 3261 13.2.1).
  const bool offered = !RecordBody(Record).empty();
  if (offered) {
    // No call exists yet, so the offer is judged by the record's dialog id rather than through a
    // call.
    if (const TOfferVerdict verdict = JudgeRemoteSdp(Channel, Record.Did); verdict != TOfferVerdict::Usable) {
      const std::string warning = OfferWarning(Channel, verdict, RecordText(Record.Via));
      Channel.LOG(1, "",
                  {kName, "WARNING", "OFFER_REFUSED", "ANSWER 488", warning, "CID: " + std::to_string(Record.Cid)});
      if (Channel.EngineLibrary) Channel.EngineLibrary->UA_CALL_REFUSE(Record.Tid, 488, warning);
      return;
    }
  }
  std::shared_ptr<TVKR_SIP_Call> call = Channel.CREATE_CALL(CALL_STATE_OFFERING, TVKR_Call::DIRECTION_INCOMING);
  if (!call) return;
  // Read again in Acknowledged: when set, the peer's SDP is expected in the ACK and is judged and
  // read there.
  call->OfferInAnswer = !offered;
  TVKR_Event event{};
  try {
    FillPartyAddresses(Channel, event, Record);
    WriteShortText(event.InformationText, RecordText(Record.Subject));
    // Read back from the event instead of decoded again, so the call and the event posted for it
    // carry the same texts.
    call->RemoteAddress = ReadShortText(event.CALLING_PARTY_ADDRESS);
    call->RemoteDisplay = ReadShortText(event.CallingPartyDisplay);
    call->LocalAddress = ReadShortText(event.CALLED_PARTY_ADDRESS);
    call->Subject = ReadShortText(event.InformationText);
    TakeDialogFields(Channel, *call, Record, true);
    call->EngineCallId = Record.Cid;
    // The result is not checked, because an INVITE without an offer has no SDP to read yet. This
    // has to follow TakeDialogFields, which stores the dialog id used for the lookup.
    ReadRemoteSdp(Channel, *call, kName);
  } catch (...) {
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", kName, base::CurrentExceptionMessage()});
  }
  // Only a call the channel lists is announced; one it cannot take stays unanswered.
  TVKR_CallRef ref = call;
  if (Channel.ADD_CALL(ref) == 0) return;
  // Sent only once the call is listed with its engine call id, so that FindRecordCall can find it
  // for the records that follow, such as a hang-up while it rings.
  if (Channel.EngineLibrary) Channel.EngineLibrary->UA_CALL_ANSWER(Record.Tid, 180, "", "");
  Channel.POST_MESSAGE(call.get(), VKE_SETUP_IND, &event, nullptr);
}

// A re-INVITE changes the media of a call that already exists: the call's state stays as it is and
// no event is posted.
void ReInvite(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_REINVITE";
  Channel.LOG(5, "", {kName, RecordNumbers(Record)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, "CALL_NOT_FOUND");
  if (call == nullptr) return;
  call->EngineTransactionId = Record.Tid;
  call->EngineDialogId = Record.Did;
  call->EngineCallId = Record.Cid;
  // The ids are stored above because the SDP lookup uses the dialog id. Media is switched only
  // when a body was read; otherwise the answer below is built from the values the call already
  // had.
  if (ReadRemoteSdp(Channel, *call, kName)) Channel.APPLY_REMOTE_MEDIA(call);
  try {
    if (!Channel.MediaLibrary || !Channel.EngineLibrary) return;
    // The answer names this side's address and port together with the codec and telephone-event
    // payload that ReadRemoteSdp matched from the peer's SDP.
    const std::string answer = Channel.MediaLibrary->BUILD_MESSAGE_BODY(
        call->LocalMediaAddress, call->LocalRtpPort, call->SendCodec, 0, call->TelephoneEventPayload);
    if (answer.empty()) return;
    // Set before the 200 goes out, since the peer may send touch tones with this payload number as
    // soon as it has the answer. A payload text of "101" gives 101, an empty one 0.
    Channel.RTP_RX_SET_PAYLOAD_TYPE_ID(call, "TELEPHONE-EVENT",
                                       static_cast<uint16_t>(base::StrToIntDef(call->TelephoneEventPayload, 0)));
    Channel.EngineLibrary->UA_CALL_ANSWER(call->EngineTransactionId, 200, "application/sdp", answer);
  } catch (...) {
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", kName, "ANSWER", base::CurrentExceptionMessage()});
  }
}

void Proceeding(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_PROCEEDING";
  Channel.LOG(5, "", {kName, RecordNumbers(Record) + ", CALL_ID: " + RecordText(Record.CallId)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, "CALL_NOT_FOUND");
  if (call == nullptr) return;
  TakeDialogFields(Channel, *call, Record, true);
  // State holds flag bits beside the state itself, so it is masked before comparing. Only a
  // dialing call moves on: a late or repeated provisional answer still refreshes the dialog fields
  // but cannot take a ringing or connected call back.
  if ((call->State & kCallStateMask) != CALL_STATE_DIALING) return;
  TVKR_Event event{};
  FillPartyAddresses(Channel, event, Record);
  // The state changes before the event is posted, so whoever handles the event finds the call
  // already proceeding.
  Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_PROCEEDING);
  Channel.POST_MESSAGE(call, VKE_PROCEEDING_IND, &event, nullptr);
}

void Ringing(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_RINGING";
  Channel.LOG(5, "", {kName, RecordNumbers(Record) + ", CALL_ID: " + RecordText(Record.CallId)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, "FIND_CALL_FAILED");
  if (call == nullptr) return;
  TakeDialogFields(Channel, *call, Record, true);
  const uint32_t state = call->State & kCallStateMask;
  // A call that already rings gets no second VKE_ALERTING_IND and no second ring tone.
  if (state == CALL_STATE_ALERTING) {
    Channel.APPLY_REMOTE_MEDIA(call);  // a further provisional answer, perhaps with its own SDP
    return;
  }
  // Ringing is accepted straight from dialing as well, since a peer need not send another
  // provisional answer first. In other states, such as connected or held, a late one is ignored.
  if (state != CALL_STATE_DIALING && state != CALL_STATE_PROCEEDING) return;
  TVKR_Event event{};
  FillPartyAddresses(Channel, event, Record);
  // A failure in here is only logged; the application still gets VKE_ALERTING_IND below.
  try {
    Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_ALERTING);
    Channel.APPLY_REMOTE_MEDIA(call);  // early media
    // Checked after the early media step on purpose: when the peer's own sound is already playing,
    // no local ring tone is laid over it.
    if (!call->AudioStarted && !Channel.Account().DisableLocalRingTone() && !call->RingToneActive) {
      try {
        // The flag records that the tone really started, not that it was asked for, so a result
        // other than VKR_RESULT_OK leaves it false.
        call->RingToneActive = Channel.PLAY_TOUCH_TONES("R", 9) == VKR_RESULT_OK;
      } catch (...) {
        call->RingToneActive = false;
        Channel.LOG(0, "", {"SIP_CALL_ALERTING", "PLAY_TOUCH_TONES", base::CurrentExceptionMessage()});
      }
    }
  } catch (...) {
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", kName, base::CurrentExceptionMessage()});
  }
  Channel.POST_MESSAGE(call, VKE_ALERTING_IND, &event, nullptr);
}

// The same event reports the answer to the first INVITE and to this side's later hold and retrieve
// requests. The pending flags in State tell which request was answered, and the first match in the
// chain below decides.
void Answered(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_ANSWERED";
  Channel.LOG(5, "", {kName, RecordNumbers(Record) + ", From: " + RecordText(Record.From) +
                                 ", To: " + RecordText(Record.To)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, "CALL_NOT_FOUND");
  if (call == nullptr) return;  // a late answer for a call that is gone is not acknowledged here
  // Everything that can fail on the call's side stays inside this guard, so that control still
  // reaches the acknowledgement at the end.
  try {
    // The hold branches apply the media themselves, before the call becomes held, and clear this
    // so that the common step after the chain does not apply it again.
    bool openMedia = true;
    call->EngineDialogId = Record.Did;
    call->EngineTransactionId = Record.Tid;
    call->FromTag = Channel.DECODE_ADDRESS_TAG(RecordText(Record.From));
    call->ToTag = Channel.DECODE_ADDRESS_TAG(RecordText(Record.To));
    call->RemoteVia = RecordText(Record.Via);
    call->RemoteContact = RecordText(Record.Contact);
    const std::string label = "CallID: " + std::to_string(call->CallID.load());
    TVKR_Event event{};
    // Taken once and unmasked: the chain needs the flag bits, and the branches change the call's
    // state while they run.
    const uint32_t state = call->State;
    if ((state & CALL_FLAG_CONFERENCE_RETRIEVE) != 0) {
      Channel.LOG(5, "", {"CALL_CONFERENCE_RETRIEVE_ACKNOWLEDGE", label});
      // State and event follow only when the media channel really joined the conference.
      if (Channel.MediaLibrary && Channel.MediaLibrary->ADD_TO_CONFERENCE(call->MediaChannel, true)) {
        Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_CONFERENCE);
        event.DetailCode = VKE_DETAIL_CONFERENCE_JOINED;
        Channel.POST_MESSAGE(call, VKE_CONFERENCE_ACK, &event, nullptr);
      }
    } else if ((state & CALL_FLAG_RETRIEVE_PENDING) != 0) {
      Channel.LOG(5, "", {"CALL_RETRIEVE_ACKNOWLEDGE", label});
      // Guarded separately, so that an audio failure does not keep the call from becoming
      // connected or VKE_RETRIEVE_ACK from being posted.
      try {
        Channel.RTP_AUDIO_START(call);
      } catch (...) {
        Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", kName, "RTP_AUDIO_START", base::CurrentExceptionMessage()});
      }
      Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_CONNECTED);
      Channel.POST_MESSAGE(call, VKE_RETRIEVE_ACK, &event, nullptr);
    } else if ((state & CALL_FLAG_CONFERENCE_HOLD) != 0) {
      Channel.LOG(5, "", {"CALL_CONFERENCE_HOLD_ACKNOWLEDGE", label});
      Channel.APPLY_REMOTE_MEDIA(call);
      openMedia = false;
      // Unlike the plain hold below, a conference hold posts no event.
      Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_HELD);
    } else if ((state & CALL_FLAG_HOLD_PENDING) != 0) {
      Channel.LOG(5, "", {"CALL_HOLD_ACKNOWLEDGE", label});
      Channel.APPLY_REMOTE_MEDIA(call);
      openMedia = false;
      Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_HELD);
      Channel.POST_MESSAGE(call, VKE_HOLD_ACK, &event, nullptr);
    } else if ((state & kCallStateMask) != CALL_STATE_CONNECTED) {
      FillPartyAddresses(Channel, event, Record);
      Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_CONNECTED);
      if (call->Direction == TVKR_Call::DIRECTION_INCOMING) Channel.POST_MESSAGE(call, VKE_CONNECT_IND, &event, nullptr);
      else if (call->Direction == TVKR_Call::DIRECTION_OUTGOING)
        Channel.POST_MESSAGE(call, VKE_CONNECT_ACK, &event, nullptr);
    }
    if (openMedia) Channel.APPLY_REMOTE_MEDIA(call);
  } catch (...) {
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", kName, base::CurrentExceptionMessage()});
  }
  // Every answer of the call is acknowledged, whatever happened above.
  if (Channel.EngineLibrary) Channel.EngineLibrary->UA_ACKNOWLEDGE(Record.Did);
}

// Completes the set-up of a call this side answered: the call counts as connected when the peer's
// ACK arrives, not when the answer is sent.
void Acknowledged(TVKR_SIP_Channel& Channel, const SIP_UA_EVENT& Record) {
  constexpr const char* kName = "EVENT_CALL_ACKNOWLEDGE";
  Channel.LOG(5, "", {kName, RecordNumbers(Record)});
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = FindRecordCall(Channel, Record, ref, kName, "CALL_NOT_FOUND");
  if (call == nullptr) return;
  call->EngineTransactionId = Record.Tid;
  call->EngineDialogId = Record.Did;
  const uint32_t state = call->State & kCallStateMask;
  // The ACK of a re-INVITE's answer also arrives here. For a connected or held call only the ids
  // above are refreshed, so VKE_CONNECT_IND is not posted again.
  if (state != CALL_STATE_OFFERING && state != CALL_STATE_ACCEPTED) return;
  // Our answer carried the offer: the peer's answer is in this ACK. A call it cannot carry ends at once (BYE).
  if (call->OfferInAnswer) {
    if (const TOfferVerdict verdict = JudgeRemoteSdp(Channel, call->EngineDialogId); verdict != TOfferVerdict::Usable) {
      Channel.LOG(1, "", {kName, "WARNING", "ANSWER_REFUSED",
                          verdict == TOfferVerdict::NoCommonCodec ? "NO_COMMON_CODEC" : "NO_AUDIO_STREAM",
                          "CID: " + std::to_string(Record.Cid)});
      // Returns before the state change, so the application never gets a VKE_CONNECT_IND for a
      // call without usable sound.
      Channel.DISCONNECT(call->CallID, 0);
      return;
    }
    // Has to come before APPLY_REMOTE_MEDIA below. A call that came with an offer had its SDP read
    // in IncomingCall.
    ReadRemoteSdp(Channel, *call, kName);
  }
  try {
    Channel.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_CONNECTED);
    TVKR_Event event{};
    if (call->Direction == TVKR_Call::DIRECTION_INCOMING) Channel.POST_MESSAGE(call, VKE_CONNECT_IND, &event, nullptr);
    // Comes after the event, so if the media fails the application has already been told of the
    // connection and the error is only logged.
    Channel.APPLY_REMOTE_MEDIA(call);
  } catch (...) {
    Channel.LOG(0, "", {"MESSAGE_NOTIFY_HANDLER", "EXCEPTION", "SIP_CALL_ESTABLISHED", base::CurrentExceptionMessage()});
  }
}

}  // namespace callevents

// A new event code needs only a row in this table. The three failure codes share one function and
// one name, because Failed tells them apart by the record's status.
void TSIP_CallEvents::RegisterHandlers(TSIP_EventDispatcher& Dispatcher) {
  using Case = void (*)(TVKR_SIP_Channel&, const SIP_UA_EVENT&);
  // 281, 282, 285 and 286 have no handler.
  static constexpr struct {
    int32_t Code;
    Case Run;
    const char* Name;
  } kCases[] = {
      {EVENT_CALL_INVITE, &callevents::IncomingCall, "EVENT_CALL_INVITE"},
      {EVENT_CALL_REINVITE, &callevents::ReInvite, "EVENT_CALL_REINVITE"},
      {EVENT_CALL_PROCEEDING, &callevents::Proceeding, "EVENT_CALL_PROCEEDING"},
      {EVENT_CALL_RINGING, &callevents::Ringing, "EVENT_CALL_RINGING"},
      {EVENT_CALL_ANSWERED, &callevents::Answered, "EVENT_CALL_ANSWERED"},
      {EVENT_CALL_ACKNOWLEDGE, &callevents::Acknowledged, "SIP_CALL_ESTABLISHED"},
      {EVENT_CALL_CLOSED, &callevents::Closed, "EVENT_CALL_CLOSED"},
      {EVENT_CALL_RELEASED, &callevents::Released, "EVENT_CALL_RELEASED"},
      {EVENT_CALL_REQUEST_FAILURE, &callevents::Failed, "EVENT_CALL_REQUEST_FAILURE"},
      {EVENT_CALL_SERVER_FAILURE, &callevents::Failed, "EVENT_CALL_REQUEST_FAILURE"},
      {EVENT_CALL_GLOBAL_FAILURE, &callevents::Failed, "EVENT_CALL_REQUEST_FAILURE"},
      {EVENT_CALL_REFER, &callevents::Refer, "EVENT_CALL_REFER"},
      {EVENT_CALL_MESSAGE, &callevents::InCallMessage, "EVENT_CALL_MESSAGE"},
      {EVENT_CALL_TOUCH_TONE, &callevents::TouchTone, "EVENT_CALL_TOUCH_TONE"},
      {EVENT_RTCP_STATISTICS, &callevents::RtcpStatistics, "RTCP-XR"},
      {EVENT_CALL_NOTIFY, &callevents::TransferNotify, "EVENT_CALL_NOTIFY"},
  };
  // The handlers capture the channel itself and not this component, so it is the channel that has
  // to outlive the dispatcher's registrations.
  TVKR_SIP_Channel& channel = channel_;
  for (const auto& c : kCases) {
    Case run = c.Run;
    Dispatcher.Register(TSIP_EventDispatcher::Group::Call, c.Code, c.Name,
                        [&channel, run](const SIP_UA_EVENT& Record) { run(channel, Record); });
  }
}

}  // namespace callcontrol
