#pragma once
// The SIP channel's components as the tests reach their state: the account's settings and registration, the
// presence lists, the services profile, the pauses that tests shorten.
#include "callcontrol/account/AccountComponent.h"
#include "callcontrol/callmedia/MediaComponent.h"
#include "callcontrol/callops/CallOperations.h"
#include "callcontrol/presence/PresenceComponent.h"
#include "callcontrol/services/ServicesComponent.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

inline TSIP_AccountState& AccountOf(const TVKR_SIP_Channel& Channel) {
  return TSIP_AccountComponent::Of(Channel)->State();
}
inline TSIP_PresenceComponent& PresenceOf(const TVKR_SIP_Channel& Channel) {
  return *TSIP_PresenceComponent::Of(Channel);
}
inline TSIP_ServicesComponent& ServicesOf(const TVKR_SIP_Channel& Channel) {
  return *TSIP_ServicesComponent::Of(Channel);
}
inline TSIP_CallOperations& CallOpsOf(const TVKR_SIP_Channel& Channel) { return *TSIP_CallOperations::Of(Channel); }
inline TSIP_MediaComponent& MediaOf(const TVKR_SIP_Channel& Channel) { return *TSIP_MediaComponent::Of(Channel); }

}  // namespace callcontrol
