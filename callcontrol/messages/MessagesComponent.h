#pragma once
// TSIP_MessagesComponent: instant messages outside calls as the engine reports them: a new message posts
// VKE_INSTANT_MESSAGE and is answered 200, the answers to a sent message post VKE_MESSAGE_PROCEEDING,
// VKE_MESSAGE_ANSWERED or VKE_MESSAGE_FAILURE; and sending a message, to which the channel's operation of the same
// name forwards.
#include <cstdint>
#include <string>

#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_MessagesComponent : public TSIP_ChannelComponent {
 public:
  explicit TSIP_MessagesComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  // The channel's messages component; null before the channel's components are made.
  static TSIP_MessagesComponent* Of(const TVKR_SIP_Channel& Channel);
  void RegisterHandlers(TSIP_EventDispatcher& Dispatcher) override;

  uint32_t MESSAGE_SEND(const std::string& To, const std::string& From, int32_t Reserved, const std::string& Text);

 private:
  void NewMessage(const SIP_UA_EVENT& R);
  void MessageAnswer(const SIP_UA_EVENT& R);

  TVKR_SIP_Channel& channel_;
};

}  // namespace callcontrol
