#pragma once
// TSIP_PresenceComponent: presence's part of the engine's events: parties that subscribe to the user's presence
// (watchers), the failures of the notifications sent to them, and the answers and notifications of the user's
// own subscriptions.
#include <string>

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
  // An incoming SUBSCRIBE: answered by the watcher's listed state (blocked, allowed, pending), or, for a new
  // watcher, listed as pending and told to the application.
  void WatcherRequest(const SIP_UA_EVENT& R, const std::string& From, const std::string& Event,
                      const std::string& Accept);
  // An event of an own subscription: posted, then the subscription's state follows it.
  void OwnSubscriptionEvent(const SIP_UA_EVENT& R, const std::string& From, const std::string& To,
                            const std::string& Event);

  TVKR_SIP_Channel& channel_;
};

}  // namespace callcontrol
