#pragma once
// TSIP_CallEvents: the component that handles the engine's call events (set-up, answers, hang-up, failures and
// the requests inside a call), one handler per event code, each guarded on its own.
#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_CallEvents : public TSIP_ChannelComponent {
 public:
  explicit TSIP_CallEvents(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  void RegisterHandlers(TSIP_EventDispatcher& Dispatcher) override;

 private:
  TVKR_SIP_Channel& channel_;
};

}  // namespace callcontrol
