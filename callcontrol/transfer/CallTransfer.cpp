// The SIP channel's transfers: without consultation (a REFER to the destination; the call ends when the peer
// reports that the target answered) and after consultation (a REFER on the held call's dialog that replaces the
// active call's dialog; both calls are released afterwards).
#include <cctype>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "callcontrol/SipAddress.h"
#include "callcontrol/sip/SipCall.h"
#include "callcontrol/transfer/TransferComponent.h"

namespace callcontrol {

namespace {

// The engine gives the REFER's transaction id when it sent the request, a negative error when it did not.
bool TransferReferSent(int32_t Result) { return Result >= 0; }

// A header value inside a URI: every character but the unreserved and hnv-unreserved ones of RFC 3261 (19.1.1,
// 25.1) as %XX, so that the "@", ";" and "=" of a Replaces value stay part of it.
std::string EscapeUriHeaderValue(const std::string& Value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Value) {
    if (std::isalnum(c) != 0 || std::strchr("-_.!~*'()[]/?:+$", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The Refer-To of a transfer after consultation: the transfer target's remote target (its Contact URI whole,
// port, transport and other parameters kept; any header part of its own dropped) with the Replaces header that
// names the consultation dialog. Its to-tag is the target's own tag, its from-tag ours (RFC 3891 section 3).
std::string ReplacingReferTo(const TVKR_SIP_Call& Active) {
  const std::vector<std::string> contacts = SplitSipAddressList(Active.RemoteContact);
  if (contacts.empty()) return {};
  const SipAddress contact = ParseSipAddress(contacts.front());
  if (!contact.Valid || (contact.Scheme != "sip" && contact.Scheme != "sips")) return {};
  const std::string uri = contact.Uri.substr(0, contact.Uri.find('?'));
  const bool outgoing = Active.Direction == TVKR_Call::DIRECTION_OUTGOING;
  const std::string& targetTag = outgoing ? Active.ToTag : Active.FromTag;
  const std::string& ownTag = outgoing ? Active.FromTag : Active.ToTag;
  const std::string replaces = Active.DialogCallId + ";to-tag=" + targetTag + ";from-tag=" + ownTag;
  return "<" + uri + "?Replaces=" + EscapeUriHeaderValue(replaces) + ">";
}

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
    channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.Account().RegisteredAddress(), "", referrer, "");
    if (TransferReferSent(channel_.EngineLibrary->UA_CALL_TRANSFER(call->EngineDialogId, referTo, referrer))) {
      // The peer's notifications tell how the transfer went: the call ends once the target answered.
      call->TransferPending = true;
      result = VKR_RESULT_OK;
    } else {
      result = VKR_RESULT_REFUSED;
    }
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
    const std::string referTo = ReplacingReferTo(*active);
    if (referTo.empty()) {
      channel_.LOG(1, "", {"ATTENDED_CALL_TRANSFER", "NO_REMOTE_TARGET", active->RemoteContact});
      return result;
    }
    std::string referrer;
    channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.Account().RegisteredAddress(), "", referrer, "");
    channel_.LOG(5, "",
                 {"ATTENDED_CALL_TRANSFER", "DID: " + std::to_string(held->EngineDialogId.load()) +
                                                ", REFER_TO: " + referTo + ", REFERRED_BY: " + referrer});
    if (TransferReferSent(channel_.EngineLibrary->UA_CALL_TRANSFER(held->EngineDialogId, referTo, referrer))) {
      // Released by the channel's timer once each call's last state change is old enough.
      held->MarkedForRelease = true;
      active->MarkedForRelease = true;
      channel_.HousekeepingDue();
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
