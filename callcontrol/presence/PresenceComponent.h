#pragma once
// TSIP_PresenceComponent: presence's part of the engine's events: parties that subscribe to the user's presence
// (watchers), the failures of the notifications sent to them, and the answers and notifications of the user's
// own subscriptions.
#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_PresenceComponent : public TSIP_ChannelComponent {
 public:
  explicit TSIP_PresenceComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {}
  void RegisterHandlers(TSIP_EventDispatcher& Dispatcher) override;

 private:
  void WatcherNew(const SIP_UA_EVENT& R);
  void SubscriptionEvent(const SIP_UA_EVENT& R);

  TVKR_SIP_Channel& channel_;
};

}  // namespace callcontrol
