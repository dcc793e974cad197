#pragma once
// TSIP_MessagesComponent: instant messages outside calls as the engine reports them: a new message posts
// VKE_INSTANT_MESSAGE and is answered 200, the answers to a sent message post VKE_MESSAGE_PROCEEDING,
// VKE_MESSAGE_ANSWERED or VKE_MESSAGE_FAILURE.
#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_MessagesComponent : public TSIP_ChannelComponent {
 public:
  explicit TSIP_MessagesComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  void RegisterHandlers(TSIP_EventDispatcher& Dispatcher) override;

 private:
  void NewMessage(const SIP_UA_EVENT& R);
  void MessageAnswer(const SIP_UA_EVENT& R);

  TVKR_SIP_Channel& channel_;
};

}  // namespace callcontrol
