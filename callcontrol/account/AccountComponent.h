#pragma once
// TSIP_AccountComponent: the account's part of the engine's events: the registration answers (each posted as an
// account event with a "$REGISTER:" text) and the OPTIONS that a registrar sends.
#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_AccountComponent : public TSIP_ChannelComponent {
 public:
  explicit TSIP_AccountComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  void RegisterHandlers(TSIP_EventDispatcher& Dispatcher) override;

 private:
  void RegistrationSuccess(const SIP_UA_EVENT& R);
  void RegistrationFailure(const SIP_UA_EVENT& R);

  TVKR_SIP_Channel& channel_;
};

}  // namespace callcontrol
