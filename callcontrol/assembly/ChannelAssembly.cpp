// The SIP channel's components, made in their declared order: each registers the handlers of its event codes
// with the channel's one dispatcher. A new component is made here, and nowhere else.
#include <memory>

#include "callcontrol/account/AccountComponent.h"
#include "callcontrol/callmedia/MediaComponent.h"
#include "callcontrol/callops/CallOperations.h"
#include "callcontrol/events/CallEvents.h"
#include "callcontrol/messages/MessagesComponent.h"
#include "callcontrol/presence/PresenceComponent.h"
#include "callcontrol/services/ServicesComponent.h"
#include "callcontrol/sip/SipChannel.h"
#include "callcontrol/transfer/TransferComponent.h"

namespace callcontrol {

void TVKR_SIP_Channel::CREATE_COMPONENTS() {
  components_.clear();
  components_.push_back(std::make_unique<TSIP_CallEvents>(*this));
  components_.push_back(std::make_unique<TSIP_AccountComponent>(*this));
  components_.push_back(std::make_unique<TSIP_PresenceComponent>(*this));
  components_.push_back(std::make_unique<TSIP_MessagesComponent>(*this));
  components_.push_back(std::make_unique<TSIP_MediaComponent>(*this));
  components_.push_back(std::make_unique<TSIP_CallOperations>(*this));
  components_.push_back(std::make_unique<TSIP_ServicesComponent>(*this));
  components_.push_back(std::make_unique<TSIP_TransferComponent>(*this));
  for (const auto& component : components_) component->RegisterHandlers(events_);
}

}  // namespace callcontrol
