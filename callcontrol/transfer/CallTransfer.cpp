// The SIP channel's transfers: without consultation (a REFER to the destination) and after consultation (a REFER
// on the held call's dialog that replaces the active call's dialog; both calls are released afterwards).
#include <exception>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "callcontrol/common/SipAddress.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/transfer/TransferComponent.h"

namespace callcontrol {

namespace {

// The engine gives the REFER's transaction id when it sent the request, a negative error when it did not.
bool TransferReferSent(int32_t Result) { return Result >= 0; }

}  // namespace

uint32_t TSIP_TransferComponent::UNATTENDED_TRANSFER(uint32_t CallID, const std::string& Destination,
                                                     const std::string&) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef ref;
    TVKR_SIP_Call* call = channel_.FindSipCall(CallID, ref);
    if (!channel_.EngineLibrary || call == nullptr) return result;
    std::string referTo, referrer;
    channel_.SIP_COMPLETE_REMOTE_ADDRESS(Destination, "", referTo);
    channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.RegisteredAddress, "", referrer, "");
    result = TransferReferSent(channel_.EngineLibrary->UA_CALL_TRANSFER(call->EngineDialogId, referTo, referrer))
                 ? VKR_RESULT_OK
                 : VKR_RESULT_REFUSED;
  } catch (...) {
    channel_.LOG(0, "", {"UNATTENDED_TRANSFER", "EXCEPTION", CallID, Destination, base::CurrentExceptionMessage()});
  }
  return result;
}

uint32_t TSIP_TransferComponent::ATTENDED_TRANSFER(uint32_t HeldCallID, uint32_t ActiveCallID) {
  uint32_t result = VKR_RESULT_FAILED;
  try {
    TVKR_CallRef heldRef, activeRef;
    TVKR_SIP_Call* held = channel_.FindSipCall(HeldCallID, heldRef);
    TVKR_SIP_Call* active = channel_.FindSipCall(ActiveCallID, activeRef);
    if (!channel_.EngineLibrary || held == nullptr || active == nullptr) return result;
    const std::vector<std::string> contacts = callcontrol::SplitSipAddressList(active->RemoteContact);
    const std::string contact = contacts.empty() ? std::string() : channel_.DECODE_ADDRESS(contacts.front());
    const std::string referTo = "<sip:" + contact + "?Replaces=" + active->DialogCallId + ";to-tag=" +
                                active->ToTag + ";from-tag=" + active->FromTag + ">";
    std::string referrer;
    channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.RegisteredAddress, "", referrer, "");
    channel_.LOG(5, "",
                 {"ATTENDED_CALL_TRANSFER", "DID: " + std::to_string(held->EngineDialogId.load()) +
                                                ", REFER_TO: " + referTo + ", REFERRED_BY: " + referrer});
    if (TransferReferSent(channel_.EngineLibrary->UA_CALL_TRANSFER(held->EngineDialogId, referTo, referrer))) {
      // Released by the channel's timer once each call's last state change is old enough.
      held->MarkedForRelease = true;
      active->MarkedForRelease = true;
      result = VKR_RESULT_OK;
    } else {
      result = VKR_RESULT_REFUSED;
    }
  } catch (...) {
    channel_.LOG(0, "", {"ATTENDED_TRANSFER", "EXCEPTION", HeldCallID, ActiveCallID, base::CurrentExceptionMessage()});
  }
  return result;
}

}  // namespace callcontrol
