#pragma once
// TSIP_ChannelComponent: one part of the SIP channel (call events, account, presence, messages, ...). Each owns
// its state and its lock, and registers the handlers of the engine event codes it owns with the channel's one
// dispatcher. The channel makes its components in their declared order and owns them; a component reaches the
// others only through the channel's operations.
#include "callcontrol/sip/EventDispatcher.h"

namespace callcontrol {

class TSIP_ChannelComponent {
 public:
  virtual ~TSIP_ChannelComponent() = default;
  // The component's handlers, each for codes that no other component registers.
  virtual void RegisterHandlers(TSIP_EventDispatcher& Dispatcher) { (void)Dispatcher; }
};

}  // namespace callcontrol
