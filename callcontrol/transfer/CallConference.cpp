// The SIP channel's local conference: two calls mixed in this program. The active call's media joins the mix at
// once; the held call joins once the peer confirms its retrieve. Each call names the other by CallID.
#include <exception>

#include "base/Exceptions.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/transfer/TransferComponent.h"

namespace callcontrol {

namespace {

constexpr uint16_t kLeftConference = 67;

}  // namespace

// Succeeds only when the active call is in the mix and the re-INVITE for the held call went out,
// so VKR_RESULT_OK doesn't yet mean that both calls are mixed. The result starts as failed and is
// changed at one place only; a missing library or call returns before any state is touched.
uint32_t TSIP_TransferComponent::CONFERENCE_MAKE(uint32_t HeldCallID, uint32_t ActiveCallID) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef heldRef, activeRef;
    TVKR_SIP_Call* held = channel_.FindSipCall(HeldCallID, heldRef);
    TVKR_SIP_Call* active = channel_.FindSipCall(ActiveCallID, activeRef);
    channel_.LOG(5, "", {"CONFERENCE_MAKE", "HeldCallID", HeldCallID, "ActiveCallID", ActiveCallID});
    if (!channel_.EngineLibrary || !channel_.MediaLibrary || held == nullptr || active == nullptr) return result;
    channel_.VKRD_SIP_SET_CALL_STATE(*active, CALL_STATE_ADD | CALL_FLAG_CONFERENCE);
    const bool joined = channel_.MediaLibrary->ADD_TO_CONFERENCE(active->MediaChannel, true);
    if (joined) {
      const std::string offer = channel_.MediaLibrary->BUILD_MESSAGE_BODY(
          held->LocalMediaAddress, held->LocalRtpPort, held->SendCodec, 0, held->TelephoneEventPayload);
      if (!offer.empty()) {
        // The retrieve flag goes on before the re-INVITE is sent, so it is already in place when
        // the peer's answer comes. If the engine returns -1, no answer will follow and the flag is
        // taken off again.
        channel_.VKRD_SIP_SET_CALL_STATE(*held, CALL_STATE_ADD | CALL_FLAG_CONFERENCE_RETRIEVE);
        if (channel_.EngineLibrary->UA_RE_INVITE(held->EngineDialogId, offer) == -1)
          channel_.VKRD_SIP_SET_CALL_STATE(*held, CALL_STATE_REMOVE | CALL_FLAG_CONFERENCE_RETRIEVE);
        else
          result = VKR_RESULT_OK;
      }
    }
    // An empty offer, a failed join or a failed re-INVITE all end here. The active call leaves the
    // mix only if it had joined, but its conference flag was set before the join was tried and is
    // removed in each case.
    if (result != VKR_RESULT_OK) {
      if (joined) channel_.MediaLibrary->ADD_TO_CONFERENCE(active->MediaChannel, false);
      channel_.VKRD_SIP_SET_CALL_STATE(*active, CALL_STATE_REMOVE | CALL_FLAG_CONFERENCE);
    } else {
      // The link is written on both calls and only on success. CONFERENCE_SPLIT depends on it: a
      // call whose partner is 0 can't be split.
      held->ConferencePartner = ActiveCallID;
      active->ConferencePartner = HeldCallID;
    }
  } catch (...) {
    channel_.LOG(0, "", {"CONFERENCE_MAKE", "EXCEPTION", HeldCallID, ActiveCallID, base::CurrentExceptionMessage()});
  }
  return result;
}

// Dissolves the pair from either call's ID: the partner goes back to its own audio if it is
// connected, and the named call leaves the mix and may be put on hold again.
uint32_t TSIP_TransferComponent::CONFERENCE_SPLIT(uint32_t CallID) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef ref;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
    channel_.LOG(5, "", {"CONFERENCE_SPLIT", "HeldCallID", CallID});
    if (!channel_.EngineLibrary || !channel_.MediaLibrary || call == nullptr) return result;
    // Reading and clearing in one step lets only one of two splits on the same call go on; the
    // other gets 0 and returns failed with nothing changed.
    const uint32_t partnerId = call->ConferencePartner.exchange(0);
    if (partnerId == 0) return result;
    TVKR_CallRef partnerRef;
    bool partnerConnected = false;
    // The partner may be gone already. The named call is then still taken out of the mix and
    // reported, but partnerConnected stays false and no hold follows.
    if (TVKR_SIP_Call* partner = channel_.FindSipCall(partnerId, partnerRef)) {
      partner->ConferencePartner = 0;
      channel_.VKRD_SIP_SET_CALL_STATE(*partner, CALL_STATE_REMOVE | CALL_FLAG_CONFERENCE);
      channel_.MediaLibrary->ADD_TO_CONFERENCE(partner->MediaChannel, false);
      // The low byte of State is compared with the state code, leaving higher bits out. It is read
      // after the conference flag was removed, so the test sees the partner's state without it.
      partnerConnected = (partner->State & 0xFF) == CALL_STATE_CONNECTED;
      if (partnerConnected) channel_.RTP_AUDIO_START(partner);
    }
    channel_.MediaLibrary->ADD_TO_CONFERENCE(call->MediaChannel, false);
    TVKR_Event event{};
    event.DetailCode = kLeftConference;
    channel_.POST_MESSAGE(call, VKE_CONFERENCE_ACK, &event, nullptr);
    // Success is settled before the hold is tried; a hold that fails below ends the call but
    // doesn't change the result.
    result = VKR_RESULT_OK;
    if ((call->State & 0xFF) == CALL_STATE_CONFERENCE && partnerConnected) {
      // The call that was taken back into the mix goes on hold again.
      const std::string offer = channel_.MediaLibrary->BUILD_MESSAGE_BODY(
          "0.0.0.0", call->LocalRtpPort, call->SendCodec, 0, call->TelephoneEventPayload);
      channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_ADD | CALL_FLAG_CONFERENCE_HOLD);
      // An empty offer skips the re-INVITE and counts as a failure too. A call that can't be put
      // on hold is disconnected.
      if (offer.empty() || channel_.EngineLibrary->UA_RE_INVITE(call->EngineDialogId, offer) == -1) {
        channel_.VKRD_SIP_SET_CALL_STATE(*call, CALL_STATE_REMOVE | CALL_FLAG_CONFERENCE_HOLD);
        call->LOG(1, "", {"CONFERENCE_SPLIT", "HeldCallID", CallID, "RETRIEVE_FAILED"});
        channel_.DISCONNECT(CallID, 0);
      }
    }
  } catch (...) {
    channel_.LOG(0, "", {"CONFERENCE_SPLIT", "EXCEPTION", CallID, base::CurrentExceptionMessage()});
  }
  return result;
}

// Switches one call's media into the mix; the second ID is ignored. ConferencePartner isn't set
// here, so this alone doesn't make a pair that CONFERENCE_SPLIT can undo.
uint32_t TSIP_TransferComponent::CONFERENCE_ADD_USER(uint32_t CallID1, uint32_t) {
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = channel_.FindSipCall(CallID1, ref);
  if (!channel_.MediaLibrary || call == nullptr) return VKR_RESULT_FAILED;
  return channel_.MediaLibrary->ADD_TO_CONFERENCE(call->MediaChannel, true) ? VKR_RESULT_OK : VKR_RESULT_FAILED;
}

// The counterpart of CONFERENCE_ADD_USER: it takes the media out but leaves ConferencePartner and
// the call's flags as they are.
uint32_t TSIP_TransferComponent::CONFERENCE_DELETE_USER(uint32_t CallID1, uint32_t) {
  TVKR_CallRef ref;
  TVKR_SIP_Call* call = channel_.FindSipCall(CallID1, ref);
  if (!channel_.MediaLibrary || call == nullptr) return VKR_RESULT_FAILED;
  return channel_.MediaLibrary->ADD_TO_CONFERENCE(call->MediaChannel, false) ? VKR_RESULT_OK : VKR_RESULT_FAILED;
}

}  // namespace callcontrol
