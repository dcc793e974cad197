// The SIP channel's calls made, answered, rejected and released, and the follow-up call that waits for another
// call to be held or gone. A follow-up is kept as the waiting call's CallID and looked up when it is due, so a
// follow-up call that was released meanwhile is simply not found.
#include <chrono>
#include <exception>
#include <thread>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/callops/CallOperations.h"

namespace callcontrol {

namespace {


// Receive ports tried for one call: 50 steps of the local port sequence, 250 ports.
constexpr int kReceivePortTries = 50;

// A pause of 0 returns at once without sleeping; otherwise the calling thread blocks for the whole
// time, so no call's lock should be held around it.
void waitMs(uint32_t Ms) {
  if (Ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

}  // namespace

// Builds a call that is not listed yet: the caller has to pass it to ADD_CALL before it can be
// found by its CallID. An exception is logged and turned into null, which SETUP and PICKUP test
// for before they use the call.
std::shared_ptr<TVKR_SIP_Call> TSIP_CallOperations::CREATE_CALL(uint32_t State, int32_t Direction) {
  try {
    auto call = std::make_shared<TVKR_SIP_Call>(&channel_);
    call->CallID = channel_.NewCallID();
    call->Direction = Direction;
    call->CallType = channel_.DefaultCallType();
    channel_.VKRD_SIP_SET_CALL_STATE(*call, State);
    return call;
  } catch (...) {
    channel_.LOG(0, "", {"CREATE_CALL", "EXCEPTION", base::CurrentExceptionMessage()});
    return nullptr;
  }
}

// Undoes a call whose CallID was never handed out. It closes the media and then goes straight to
// the base channel's removal, past this class's REMOVE_CALL, which would post a release event for
// a call the application has not heard of.
void TSIP_CallOperations::DropUnannouncedCall(TVKR_CallRef& Call) {
  if (auto* sip = dynamic_cast<TVKR_SIP_Call*>(Call.get())) channel_.RTP_CLOSE_CALL_CHANNEL(sip);
  channel_.TVKR_Channel::REMOVE_CALL(Call);
}

// Tries the port already in LocalRtpPort, then further ones from the channel's port sequence,
// until the media library takes one. On success LocalRtpPort is the port that was set, so SDP must
// be built after this call and not before. With 15005, 15010 and 15015 taken, the fourth try
// succeeds and 15020 stays in the call.
bool TSIP_CallOperations::SET_RECEIVE_PORT(TVKR_SIP_Call& Call, int32_t Channel) {
  for (int tries = 1;; ++tries) {
    if (channel_.MediaLibrary->RX_SET_PORT(Channel, Call.LocalRtpPort)) return true;
    // Tested after the attempt and before another port is drawn, so 50 failures use the first port
    // and 49 new ones.
    if (tries == kReceivePortTries) break;
    // The pause follows the first failure alone; a full run of 50 refusals therefore costs one
    // CallPauseMs, not 49.
    if (tries == 1) waitMs(CallPauseMs);
    Call.LocalRtpPort = channel_.RTP_GET_LOCAL_PORT();
  }
  channel_.LOG(1, "", {"SET_RECEIVE_PORT", "NO_FREE_PORT", kReceivePortTries});
  return false;
}

// Lists a new outgoing call, completes both addresses and lets MAKE_CALL open the media and send
// the INVITE. The unnamed parameters are ignored. CallID stays 0 unless the INVITE went out, and a
// call that MAKE_CALL could not start is dropped without an event.
uint32_t TSIP_CallOperations::SETUP(const std::string& Destination, const std::string&, const std::string& LocalUser,
                                 const std::string& DisplayName, const std::string&, const std::string&,
                                 int32_t CallType, uint32_t& CallID) {
  CallID = 0;
  uint32_t result = VKR_RESULT_FAILED;
  // Declared outside the try block so that the exception handler can still name the call in the
  // log.
  uint32_t id = 0;
  try {
    if (!channel_.EngineLibrary || !channel_.MediaLibrary) return result;
    TVKR_CallRef ref = channel_.CREATE_CALL(CALL_STATE_SETUP_REQUESTED, TVKR_Call::DIRECTION_OUTGOING);
    if (!ref) return result;
    id = ref->CallID;
    // A result of 0 means the call was not listed. No media has been opened at this point, so
    // letting the reference go is cleanup enough.
    if (channel_.ADD_CALL(ref) == 0) return VKR_RESULT_CALL_NOT_ADDED;
    auto& call = static_cast<TVKR_SIP_Call&>(*ref);
    // A blank destination leaves RemoteAddress empty, and MAKE_CALL then refuses before it takes a
    // port or a media channel.
    channel_.SIP_COMPLETE_REMOTE_ADDRESS(Destination, "", call.RemoteAddress);
    if (!LocalUser.empty()) channel_.SIP_COMPLETE_LOCAL_ADDRESS(LocalUser, DisplayName, call.LocalAddress, "");
    else channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.Account().RegisteredAddress(), "", call.LocalAddress, "");
    call.CallType = CallType;
    call.AnswerCallType = CallType;
    result = channel_.MAKE_CALL(call);
    if (result == VKR_RESULT_OK) CallID = call.CallID;
    else DropUnannouncedCall(ref);  // the application never got its CallID
  } catch (...) {
    channel_.LOG(0, "", {"SETUP", "EXCEPTION", channel_.FORMAT_CALL_LABEL(static_cast<int32_t>(id)), Destination, base::CurrentExceptionMessage()});
  }
  return result;
}

// Dials the pickup service code with the target directly behind it: a code of *8 and a target of
// 201 would call *8201. Unlike SETUP it leaves the call type that CREATE_CALL set, and the media
// library is checked later, in MAKE_CALL.
uint32_t TSIP_CallOperations::PICKUP(const std::string& Target, uint32_t& CallID) {
  CallID = 0;
  uint32_t result = VKR_RESULT_FAILED;
  uint32_t id = 0;
  try {
    if (!channel_.EngineLibrary) return result;
    std::string code;
    channel_.GET_SUPPLEMENTARY_SERVICE_CODE("PICKUP", code);
    code = base::Trim(code);
    // Without a code the address would be the bare target, and the pickup would turn into an
    // ordinary call to that extension.
    if (code.empty()) {
      channel_.LOG(1, "", {"PICKUP", "WARNING", "NO_CODE", Target});
      return result;
    }
    TVKR_CallRef ref = channel_.CREATE_CALL(CALL_STATE_SETUP_REQUESTED, TVKR_Call::DIRECTION_OUTGOING);
    if (!ref) return result;
    id = ref->CallID;
    if (channel_.ADD_CALL(ref) == 0) return VKR_RESULT_CALL_NOT_ADDED;
    auto& call = static_cast<TVKR_SIP_Call&>(*ref);
    channel_.SIP_COMPLETE_REMOTE_ADDRESS(code + Target, "", call.RemoteAddress);
    channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.Account().RegisteredAddress(), "", call.LocalAddress, "");
    result = channel_.MAKE_CALL(call);
    if (result == VKR_RESULT_OK) CallID = call.CallID;
    else DropUnannouncedCall(ref);  // the application never got its CallID
  } catch (...) {
    channel_.LOG(0, "", {"PICKUP", "EXCEPTION", channel_.FORMAT_CALL_LABEL(static_cast<int32_t>(id)), Target, base::CurrentExceptionMessage()});
  }
  return result;
}

// Opens the media, starts receiving and only then sends the INVITE, so that the offer names a port
// that is already listening. SETUP, PICKUP and a waiting consultation call all come through here.
// On failure it leaves the call and its media channel as they are; the caller must drop or remove
// the call.
uint32_t TSIP_CallOperations::MAKE_CALL(TVKR_SIP_Call& Call) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    if (!channel_.EngineLibrary || !channel_.MediaLibrary || Call.RemoteAddress.empty()) return result;
    std::string route;
    const TSIP_AccountView& account = channel_.Account();
    // The comparison ignores case: with the domain example.test, a proxy of EXAMPLE.test gives no
    // route, while proxy.test gives <sip:proxy.test>.
    if (!account.RegisteredProxy().empty() && !base::AnsiSameText(account.RegisteredProxy(), account.RegisteredDomain()))
      route = "<sip:" + account.RegisteredProxy() + ">";
    Call.LocalRtpPort = channel_.RTP_GET_LOCAL_PORT();
    // The address the INVITE leaves from toward its first hop: the one the peer can send the media back to.
    channel_.GET_LOCAL_NETWORK_ADDRESS_TOWARD(route.empty() ? Call.RemoteAddress : route, Call.LocalMediaAddress);
    const int32_t channel = channel_.RTP_OPEN_CHANNEL(&Call);
    if (channel != -1) {
      // Stored before the port is tried, so that when no port is free the caller's cleanup still
      // finds the channel to close.
      Call.MediaChannel = channel;
      if (SET_RECEIVE_PORT(Call, channel)) Call.ReceiveStarted = channel_.RTP_RX_START(channel);
    }
    // Covers a missing channel, no free port and a receiver that did not start; in these cases no
    // INVITE is sent.
    if (!Call.ReceiveStarted) return result;
    // Built after SET_RECEIVE_PORT because that may have moved LocalRtpPort. The codec argument is
    // empty and the call type is passed instead; CONNECT does it the other way round, with the
    // codec in SendCodec and 0 for the type.
    const std::string offer = channel_.MediaLibrary->BUILD_MESSAGE_BODY(Call.LocalMediaAddress, Call.LocalRtpPort, "",
                                                               static_cast<uint32_t>(Call.CallType),
                                                               Call.TelephoneEventPayload);
    int32_t engineCall = 0;
    const bool sent = channel_.EngineLibrary->UA_INVITE(Call.RemoteAddress, Call.LocalAddress, "", route,
                                               "application/sdp", offer, engineCall);
    Call.EngineCallId = engineCall;
    if (!sent) {
      channel_.LOG(1, "", {"SETUP", "UA_INVITE", Call.RemoteAddress, engineCall});
      return result;
    }
    result = channel_.VKRD_SIP_SET_CALL_STATE(Call, CALL_STATE_DIALING);
  } catch (...) {
    channel_.LOG(0, "", {"SETUP", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  return result;
}

// Marks an offered call as accepted without sending anything to the peer; CONNECT sends the actual
// answer. The whole State is compared, flag bits included, so an offering call with a flag set
// gives VKR_RESULT_WRONG_STATE, as does a second ACCEPT.
uint32_t TSIP_CallOperations::ACCEPT(uint32_t CallID, const std::string&) {
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
  if (call == nullptr) return VKR_RESULT_FAILED;
  if (call->State != CALL_STATE_OFFERING) return VKR_RESULT_WRONG_STATE;
  channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_ACCEPTED);
  return VKR_RESULT_OK;
}

// Answers the INVITE with 486 whatever Cause says; Cause and Text go no further than the log. The
// call's state is not changed and the call stays listed.
uint32_t TSIP_CallOperations::REJECT(uint32_t CallID, uint16_t Cause, const std::string& Text) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef ref;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
    if (!channel_.EngineLibrary || call == nullptr) return result;
    channel_.LOG(5, "", {"REJECT", channel_.FORMAT_CALL_LABEL(call->EngineCallId), base::IntToHex(Cause, 4), Text});
    // This engine call reports success as 0, whereas UA_INVITE and UA_TERMINATE return true for
    // it.
    if (channel_.EngineLibrary->UA_CALL_ANSWER(call->EngineTransactionId, 486, "", "") == 0) result = VKR_RESULT_OK;
  } catch (...) {
    channel_.LOG(0, "", {"REJECT", "EXCEPTION", CallID, base::IntToHex(Cause, 4), Text, base::CurrentExceptionMessage()});
  }
  return result;
}

// Answers an offered or accepted call with 200 and an SDP body, opening the media first when the
// call has none. The state is not set to connected here: it ends as it began, with the answering
// flag set just around the engine call. It also runs as the follow-up of another call, from
// VKRD_SIP_SET_CALL_STATE.
uint32_t TSIP_CallOperations::CONNECT(uint32_t CallID, const std::string&, int32_t CallType) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef ref;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
    if (!channel_.EngineLibrary || !channel_.MediaLibrary || call == nullptr) return result;
    // Flag bits are masked off here, so unlike in ACCEPT a pending flag does not keep the call
    // from being answered.
    const uint32_t state = call->State & kCallStateMask;
    if (state != CALL_STATE_OFFERING && state != CALL_STATE_ACCEPTED) {
      call->LOG(1, "", {"CONNECT", "WARNING", channel_.FORMAT_CALL_LABEL(call->EngineCallId), "INVALID_CALL_STATE"});
      return result;
    }
    call->CallType = CallType;
    waitMs(CallPauseMs);
    // A media channel of -1 means none is open. A call that has one keeps its port and local
    // address, and the answer is built from those.
    if (call->MediaChannel == -1) {
      const int32_t channel = channel_.RTP_OPEN_CHANNEL(call);
      if (channel != -1) {
        call->MediaChannel = channel;
        call->LocalRtpPort = channel_.RTP_GET_LOCAL_PORT();
        // The address the answer leaves from toward the hop the INVITE came from.
        channel_.GET_LOCAL_NETWORK_ADDRESS_TOWARD(call->RemoteVia, call->LocalMediaAddress);
        call->AnswerCallType = CallType;
        if (SET_RECEIVE_PORT(*call, channel)) call->ReceiveStarted = channel_.RTP_RX_START(channel);
      }
    }
    const std::string answer = channel_.MediaLibrary->BUILD_MESSAGE_BODY(call->LocalMediaAddress, call->LocalRtpPort,
                                                                call->SendCodec, 0, call->TelephoneEventPayload);
    // Tested before the state is touched and before the engine is called, so a call without a
    // usable answer remains as it was and can still be rejected.
    if (answer.empty()) return VKR_RESULT_REFUSED;
    // CALL_STATE_ADD sets the one flag and leaves the base state alone; the matching
    // CALL_STATE_REMOVE below takes it out again, so an accepted call is still accepted
    // afterwards.
    channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_ADD | CALL_FLAG_ANSWERING);
    channel_.RTP_RX_SET_PAYLOAD_TYPE_ID(call, "TELEPHONE-EVENT",
                               static_cast<uint16_t>(base::StrToIntDef(call->TelephoneEventPayload, 0)));
    if (channel_.EngineLibrary->UA_CALL_ANSWER(call->EngineTransactionId, 200, "application/sdp", answer) == 0)
      result = VKR_RESULT_OK;
    channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_REMOVE | CALL_FLAG_ANSWERING);
  } catch (...) {
    channel_.LOG(0, "", {"CONNECT", "EXCEPTION", CallID, base::CurrentExceptionMessage()});
  }
  return result;
}

// Hangs up in three steps: claim the call under its lock, end the dialog in the engine, then
// remove the call. The removal also follows when the engine refuses or a step throws, so the
// result tells what the engine did, not whether the call is gone.
uint32_t TSIP_CallOperations::DISCONNECT(uint32_t CallID, int32_t Reserved) {
  uint32_t result = VKR_RESULT_FAILED;
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
  if (!channel_.EngineLibrary || call == nullptr) return result;
  try {
    // Checked and changed under the call's lock: of two hang-ups at once, only one reaches the engine.
    uint32_t old = 0, oldState = 0;
    bool released = false;
    {
      TVKR_Call::Hold hold(*call);
      old = call->State;
      oldState = old & kCallStateMask;
      released =
          oldState == CALL_STATE_IDLE || oldState == CALL_STATE_REMOVED || oldState == CALL_STATE_DISCONNECTING;
      // DISCONNECTING is neither idle nor held, so this state change cannot start a waiting
      // follow-up call while the lock is held.
      if (!released) channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_DISCONNECTING);
    }
    // Returns without REMOVE_CALL: whoever released the call first also removes it.
    if (released) return VKR_RESULT_OK;
    // The split takes the ID of the member in the conference state. If that is this call its own
    // ID is passed, otherwise the partner's. oldState is used because State already reads
    // DISCONNECTING.
    if (const uint32_t partner = call->ConferencePartner; partner != 0)
      channel_.CONFERENCE_SPLIT(oldState == CALL_STATE_CONFERENCE ? call->CallID.load() : partner);
    if (channel_.EngineLibrary->UA_TERMINATE(call->EngineCallId, call->EngineDialogId)) {
      result = VKR_RESULT_OK;
    } else {
      // Puts back old rather than oldState, so the flag bits return as well.
      channel_.VKRD_SIP_SET_CALL_STATE(*call, old);
      result = VKR_RESULT_REFUSED;
    }
  } catch (...) {
    call->LOG(0, "", {"DISCONNECT", "EXCEPTION", channel_.FORMAT_CALL_LABEL(call->EngineCallId), Reserved, base::CurrentExceptionMessage()});
  }
  // ref has kept the call object alive through all of the above, even if another thread took it
  // off the list meanwhile.
  channel_.REMOVE_CALL(ref);
  return result;
}

uint32_t TSIP_CallOperations::DIAL(uint32_t, const std::string&, const std::string&) {
  return VKR_RESULT_NOT_IMPLEMENTED;
}

// Sets the state and runs what hangs on it: leaving ALERTING stops the local ring tone, and
// reaching idle or held starts the call noted in PendingCall. The result is VKR_RESULT_OK whatever
// becomes of that follow-up call.
uint32_t TSIP_CallOperations::VKRD_SIP_SET_CALL_STATE(TVKR_SIP_Call& Call, uint32_t NewState) {
  // Flag changes (ADD, REMOVE, KEEP) do not count as leaving ALERTING. The exchange stands last so
  // that RingToneActive is cleared only when the tone is really to be stopped, and by one thread
  // only.
  if ((Call.State & kCallStateMask) == CALL_STATE_ALERTING && (NewState & kCallStateMask) != CALL_STATE_ALERTING &&
      (NewState & (CALL_STATE_ADD | CALL_STATE_REMOVE | CALL_STATE_KEEP)) == 0 &&
      !channel_.Account().DisableLocalRingTone() && Call.RingToneActive.exchange(false)) {
    channel_.PLAY_TOUCH_TONES(std::string(1, static_cast<char>(255)), 0);
  }
  Call.SET_CALL_STATE(NewState);
  // Read back from the call rather than taken from NewState, which may carry just a flag to add or
  // remove.
  const uint32_t now = Call.State & kCallStateMask;
  if (now != CALL_STATE_IDLE && now != CALL_STATE_HELD) return VKR_RESULT_OK;
  // Taking the ID and clearing it in one step keeps two threads, or a nested state change, from
  // starting the same follow-up twice.
  const uint32_t pendingId = Call.PendingCall.exchange(0);
  if (pendingId == 0) return VKR_RESULT_OK;
  TVKR_CallRef pendingRef;
  TVKR_SIP_Call* pending = channel_.FindSipCall(pendingId, pendingRef);
  if (pending == nullptr) {
    channel_.LOG(5, "", {"PENDING_CALL", pendingId, "NOT_FOUND"});
    return VKR_RESULT_OK;
  }
  // What the waiting call needs follows from its own state: a consultation call is dialled, a held
  // or conference call is retrieved, an unanswered one is answered. In another state nothing is
  // done, and the note is already used up.
  switch (pending->State & kCallStateMask) {
    case CALL_STATE_CONSULTATION_REQUESTED:
      // REMOVE_CALL rather than DropUnannouncedCall, because the application got this call's
      // CallID from CONSULTATION and must be told of its release.
      if (channel_.MAKE_CALL(*pending) != VKR_RESULT_OK) channel_.REMOVE_CALL(pendingRef);
      break;
    case CALL_STATE_HELD:
    case CALL_STATE_CONFERENCE:
      channel_.RETRIEVE(pendingId, false);
      break;
    case CALL_STATE_OFFERING:
    case CALL_STATE_ACCEPTED:
      channel_.CONNECT(pendingId, "", 3);
      break;
    default:
      break;
  }
  return VKR_RESULT_OK;
}

// Takes a call out of service: split its conference, close the media, go idle, post the release,
// then drop it from the list. The first thread to mark it REMOVED does the work. A null reference
// or a call of another type goes directly to the base channel.
void TSIP_CallOperations::REMOVE_CALL(TVKR_CallRef& Call) {
  auto* call = dynamic_cast<TVKR_SIP_Call*>(Call.get());
  if (call == nullptr) {
    channel_.TVKR_Channel::REMOVE_CALL(Call);
    return;
  }
  try {
    uint32_t old = 0;
    {
      TVKR_Call::Hold hold(*call);
      old = call->State & kCallStateMask;
      // Set on the call itself and not through the channel, so no follow-up call is started under
      // the lock.
      call->SET_CALL_STATE(CALL_STATE_REMOVED);
    }
    call->LOG(5, "", {"REMOVE_CALL", "STEP 2", old});
    // Leaves the whole method, so the base channel's removal at the end is skipped too.
    if (old == CALL_STATE_REMOVED) return;  // its removal is already under way
    if (old != CALL_STATE_IDLE) {
      if (old == CALL_STATE_CONFERENCE) channel_.CONFERENCE_SPLIT(call->CallID);
      channel_.RTP_CLOSE_CALL_CHANNEL(call);
      call->LOG(5, "", {"REMOVE_CALL", "STEP 4"});
      TVKR_Event event{};
      // The prefix takes 11 characters, so at most 244 characters of the file name fit into the
      // 255.
      if (!call->RecordFileName.empty())
        WriteShortText(event.InformationText, ("$FILE_NAME:" + call->RecordFileName).substr(0, 255));
      // Going idle starts a follow-up call that waited for this one. By now the media is closed,
      // and the release event is posted only afterwards.
      channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_IDLE);
      call->LOG(5, "", {"REMOVE_CALL", "STEP 6"});
      channel_.POST_MESSAGE(call, VKE_RELEASE_IND, &event, nullptr);
    } else {
      // A call that never left idle was never announced; its media is closed all the same.
      channel_.RTP_CLOSE_CALL_CHANNEL(call);
    }
    call->LOG(5, "", {"REMOVE_CALL", "STEP 7"});
  } catch (...) {
    channel_.LOG(0, "", {"REMOVE_CALL", "EXCEPTION", base::CurrentExceptionMessage()});
  }
  // Also reached after an exception, so a failed step does not leave the call listed.
  channel_.TVKR_Channel::REMOVE_CALL(Call);
}

// Compares the whole State, so a held call whose retrieve is pending is not found. Without a match
// Call becomes null and the result is false.
bool TSIP_CallOperations::FIND_HELD_CALL(TVKR_CallRef& Call) {
  Call = channel_.FindLastCall([](const TVKR_Call& c) { return c.State == CALL_STATE_HELD; });
  return Call != nullptr;
}

}  // namespace callcontrol
