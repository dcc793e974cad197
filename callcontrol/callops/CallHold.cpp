// The SIP channel's hold and retrieve (locally with music on hold, or by re-INVITE), consultation, alternating
// and reconnecting between two calls, and deflection.
#include <exception>
#include <filesystem>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/callops/CallOperations.h"
#include "platform/Process.h"

namespace callcontrol {

namespace {

// In this protocol mode HOLD and RETRIEVE ignore a request for local handling and go on to the
// paths that follow it.
constexpr uint16_t kModeAsterisk = 1;

// The engine gives the REFER's transaction id when it sent the request, a negative error when it did not.
bool ReferAccepted(int32_t Result) { return Result >= 0; }

std::string holdFile() { return (std::filesystem::path(platform::ProgramFolder()) / "HOLD.WAV").string(); }

}  // namespace

// Holds a call in one of two ways. Local hold only touches this side's media, so the call is HELD
// and acknowledged before returning. Otherwise a re-INVITE is sent, and OK then means only that it
// went out: the call is marked as hold pending, not held. FAILED means a missing library, call or
// offer, or an exception; REFUSED means the engine did not take the request.
uint32_t TSIP_CallOperations::HOLD(uint32_t CallID, bool Local) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    // Holds a reference for the whole method, as the code below works through the plain pointer.
    TVKR_CallRef ref;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
    if (!channel_.EngineLibrary || !channel_.MediaLibrary || call == nullptr) return result;
    if (Local && channel_.Account().ProtocolMode() != kModeAsterisk) {
      const int32_t channel = call->MediaChannel;
      // Live audio is stopped and the microphone muted before the music starts; RETRIEVE undoes
      // these steps.
      channel_.MediaLibrary->AUDIO_STOP(channel);
      channel_.MediaLibrary->AUDIO_MICROPHONE_MUTE(channel, true);
      channel_.MediaLibrary->START_PLAY_FILE(channel, holdFile(), true);
      channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_HELD);
      TVKR_Event event{};
      channel_.POST_MESSAGE(call, VKE_HOLD_ACK, &event, nullptr);
      return VKR_RESULT_OK;
    }
    const std::string offer =
        channel_.MediaLibrary->BUILD_MESSAGE_BODY("0.0.0.0", call->LocalRtpPort, call->SendCodec, 0, call->TelephoneEventPayload);
    if (offer.empty()) return result;
    // Marked before the request is sent, so an answer that arrives quickly finds the flag. The ADD
    // form puts the flag on top of the current state, and the REMOVE form below takes off just
    // that flag.
    channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_ADD | CALL_FLAG_HOLD_PENDING);
    if (channel_.EngineLibrary->UA_RE_INVITE(call->EngineDialogId, offer) == -1) {
      channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_REMOVE | CALL_FLAG_HOLD_PENDING);
      result = VKR_RESULT_REFUSED;
    } else {
      result = VKR_RESULT_OK;
    }
  } catch (...) {
    channel_.LOG(0, "", {"HOLD", "EXCEPTION", CallID, base::CurrentExceptionMessage()});
  }
  return result;
}

// The counterpart of HOLD, with the same results. It tries local retrieve first, then a conference
// call, which needs no re-INVITE, and last a re-INVITE that leaves the call marked as retrieve
// pending.
uint32_t TSIP_CallOperations::RETRIEVE(uint32_t CallID, bool Local) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef ref;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
    if (!channel_.EngineLibrary || !channel_.MediaLibrary || call == nullptr) return result;
    TVKR_Event event{};
    if (Local && channel_.Account().ProtocolMode() != kModeAsterisk) {
      const int32_t channel = call->MediaChannel;
      // The hold music ends before live audio starts again, and the microphone is opened last.
      channel_.MediaLibrary->STOP_PLAY_FILE(channel);
      channel_.MediaLibrary->AUDIO_START(channel);
      channel_.MediaLibrary->AUDIO_MICROPHONE_MUTE(channel, false);
      channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_CONNECTED);
      channel_.POST_MESSAGE(call, VKE_RETRIEVE_ACK, &event, nullptr);
      return VKR_RESULT_OK;
    }
    // The low byte is the call's basic state, with flags above it, so a conference call matches
    // whatever flags it carries. Its audio is started here and it becomes a plain connected call.
    if ((call->State & 0xFF) == CALL_STATE_CONFERENCE) {
      channel_.RTP_AUDIO_START(call);
      channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_CONNECTED);
      channel_.POST_MESSAGE(call, VKE_RETRIEVE_ACK, &event, nullptr);
      return VKR_RESULT_OK;
    }
    // DEFLECT sets this mark once a transfer was accepted. Such a call is on its way out and is
    // not taken back.
    if (call->MarkedForRelease) {
      call->LOG(5, "", {"RETRIEVE", "CallID: " + std::to_string(call->EngineCallId.load()), "CALL_TRANSFERRED"});
      return result;
    }
    const std::string offer = channel_.MediaLibrary->BUILD_MESSAGE_BODY(call->LocalMediaAddress, call->LocalRtpPort,
                                                               call->SendCodec, 0, call->TelephoneEventPayload);
    if (offer.empty()) return result;
    channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_ADD | CALL_FLAG_RETRIEVE_PENDING);
    if (channel_.EngineLibrary->UA_RE_INVITE(call->EngineDialogId, offer) == -1) {
      channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_REMOVE | CALL_FLAG_RETRIEVE_PENDING);
      result = VKR_RESULT_REFUSED;
    } else {
      result = VKR_RESULT_OK;
    }
  } catch (...) {
    channel_.LOG(0, "", {"RETRIEVE", "EXCEPTION", CallID, base::CurrentExceptionMessage()});
  }
  return result;
}

// Prepares a second call while the first is put on hold. The new call is created, listed and
// addressed here but not dialled; it is stored as the first call's PendingCall, to follow once
// that one is held. NewCallID stays 0 unless the result is OK. The two unnamed parameters are
// ignored.
uint32_t TSIP_CallOperations::CONSULTATION(uint32_t CallID, const std::string& Destination, const std::string&,
                                        const std::string& LocalUser, const std::string& DisplayName,
                                        const std::string&, uint32_t& NewCallID) {
  NewCallID = 0;
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef ref;
    TVKR_SIP_Call* active = channel_.FindSipCall(CallID, ref);
    if (!channel_.EngineLibrary || active == nullptr || active->State == CALL_STATE_HELD) return result;
    TVKR_CallRef newRef = channel_.CREATE_CALL(CALL_STATE_CONSULTATION_REQUESTED, TVKR_Call::DIRECTION_OUTGOING);
    if (!newRef) return result;
    // A zero from ADD_CALL means the call was not listed, which has its own result code.
    if (channel_.ADD_CALL(newRef) == 0) return VKR_RESULT_CALL_NOT_ADDED;
    auto& consulted = static_cast<TVKR_SIP_Call&>(*newRef);
    const uint32_t newId = consulted.CallID;
    // Linked before the hold is requested, so the follow-up call is already known when the hold
    // completes.
    active->PendingCall = newId;
    channel_.SIP_COMPLETE_REMOTE_ADDRESS(Destination, "", consulted.RemoteAddress);
    if (!LocalUser.empty()) channel_.SIP_COMPLETE_LOCAL_ADDRESS(LocalUser, DisplayName, consulted.LocalAddress, "");
    else channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.Account().RegisteredAddress(), "", consulted.LocalAddress, "");
    if (channel_.HOLD(CallID, false) != VKR_RESULT_OK) {
      // Only ever announced by its CallID through this call, which failed: unlisted without an event.
      uint32_t expected = newId;
      // Clears the link only if it still names this new call, so a follow-up set by someone else
      // in the meantime is kept.
      active->PendingCall.compare_exchange_strong(expected, 0);
      DropUnannouncedCall(newRef);
      return result;
    }
    NewCallID = newId;
    result = VKR_RESULT_OK;
  } catch (...) {
    channel_.LOG(0, "", {"CONSULTATION", "EXCEPTION", CallID, Destination, base::CurrentExceptionMessage()});
  }
  return result;
}

// Swaps two calls by holding one and naming the other as its follow-up. The call to activate is
// looked up only to make sure it exists; nothing is done to it here.
uint32_t TSIP_CallOperations::ALTERNATE(uint32_t CallToActivate, uint32_t CallToHold) {
  TVKR_CallRef activateRef, holdRef;
  TVKR_SIP_Call* activate = channel_.FindSipCall(CallToActivate, activateRef);
  TVKR_SIP_Call* toHold = channel_.FindSipCall(CallToHold, holdRef);
  if (activate == nullptr || toHold == nullptr) return VKR_RESULT_FAILED;
  uint32_t none = 0;
  // Claims the follow-up slot only when it is 0. A call that already has one waiting, from a
  // consultation for example, gives FAILED and keeps it.
  if (!toHold->PendingCall.compare_exchange_strong(none, CallToActivate)) return VKR_RESULT_FAILED;
  const uint32_t result = channel_.HOLD(CallToHold, false);
  if (result != VKR_RESULT_OK) toHold->PendingCall = 0;
  return result;
}

// Like ALTERNATE, but the other call is disconnected instead of held, and a follow-up it already
// had is replaced. The link is set before the disconnect so it is in place when the call ends, and
// is cleared if the disconnect does not succeed.
uint32_t TSIP_CallOperations::RECONNECT(uint32_t CallToActivate, uint32_t CallToDrop) {
  TVKR_CallRef activateRef, dropRef;
  TVKR_SIP_Call* activate = channel_.FindSipCall(CallToActivate, activateRef);
  TVKR_SIP_Call* toDrop = channel_.FindSipCall(CallToDrop, dropRef);
  if (activate == nullptr || toDrop == nullptr) return VKR_RESULT_FAILED;
  toDrop->PendingCall = CallToActivate;
  const uint32_t result = channel_.DISCONNECT(CallToDrop, 0);
  if (result != VKR_RESULT_OK) toDrop->PendingCall = 0;
  return result;
}

// Sends a call on to another destination. A call that is not connected is redirected through its
// transaction; a connected one is transferred with a REFER in its dialog and then marked for
// release.
uint32_t TSIP_CallOperations::DEFLECT(uint32_t CallID, const std::string& Destination) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef ref;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
    if (!channel_.EngineLibrary || call == nullptr) return result;
    std::string target = base::Trim(Destination);
    if (target.empty()) return result;
    if (target.find('@') == std::string::npos && target.find('.') == std::string::npos) {
      const std::string& proxy = channel_.Account().RegisteredProxy();
      if (!proxy.empty()) target = "<sip:" + target + "@" + proxy + ">";
      else target = "<sip:" + target + ">";
    } else if (target[0] != '<') {
      target = "<sip:" + target + ">";
    }
    if ((call->State & 0xFF) != CALL_STATE_CONNECTED) {
      // Here only 0 counts as success, unlike the transfer below, where a positive transaction id
      // does too.
      result = channel_.EngineLibrary->UA_CALL_DEFLECT(call->EngineTransactionId, target) == 0 ? VKR_RESULT_OK
                                                                                      : VKR_RESULT_REFUSED;
    } else {
      std::string referrer;
      channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.Account().RegisteredAddress(), "", referrer, "");
      if (ReferAccepted(channel_.EngineLibrary->UA_CALL_TRANSFER(call->EngineDialogId, target, referrer))) {
        // The time is renewed before the mark is set, so whoever sees the mark finds the time of
        // the transfer. From then on RETRIEVE no longer sends a re-INVITE for this call.
        call->StateTime = base::Now();
        call->MarkedForRelease = true;
        channel_.HousekeepingDue();
        result = VKR_RESULT_OK;
      } else {
        result = VKR_RESULT_REFUSED;
      }
    }
  } catch (...) {
    channel_.LOG(0, "", {"DEFLECT", "EXCEPTION", CallID, Destination, base::CurrentExceptionMessage()});
  }
  return result;
}

}  // namespace callcontrol
