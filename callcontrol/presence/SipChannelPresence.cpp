// The SIP channel's presence operations: each forwards to the channel's presence component; before the components
// are made (or if they could not be) each gives what it gives without presence lists.
#include "callcontrol/presence/PresenceComponent.h"

namespace callcontrol {

// Every method here looks up the component anew, passes its arguments on unchanged and hands back
// the component's result; a null lookup yields 0, false, null or nothing. No state is kept and no
// lock is taken here. The component also calls back through these methods: its ADD_CONTACT
// subscribes through the channel's SUBSCRIBE, and its SET_WATCHER_STATE sends through the two
// NOTIFY methods, so a change here affects calls from both sides.
TSIP_PresenceComponent* TSIP_PresenceComponent::Of(const TVKR_SIP_Channel& Channel) {
  return Channel.Component<TSIP_PresenceComponent>();
}

// The component returns 0 on every path too, so the result does not tell whether a status was
// published.
int32_t TVKR_SIP_Channel::SET_PRESENCE_STATUS(const std::string& Status, const std::string& SubStatus,
                                              const std::string& Note) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr ? component->SET_PRESENCE_STATUS(Status, SubStatus, Note) : 0;
}

// Gives the state the watcher had before the call; 0 also stands for a party that is not listed.
uint16_t TVKR_SIP_Channel::REMOVE_WATCHER(const std::string& From, const std::string& Event, int32_t DialogId) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr ? component->REMOVE_WATCHER(From, Event, DialogId) : 0;
}

// The result holds its own reference, so the watcher stays valid for the caller even after it
// leaves the list.
std::shared_ptr<TVKRD_SIP_Watcher> TVKR_SIP_Channel::ADD_WATCHER(const std::string& From, const std::string& Event,
                                                                 const std::string& Accept, int32_t TransactionId,
                                                                 int32_t DialogId, uint16_t State) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr ? component->ADD_WATCHER(From, Event, Accept, TransactionId, DialogId, State) : nullptr;
}

// State 2 allows the watcher, 3 keeps it listed as blocked, and another value takes it off the
// list.
bool TVKR_SIP_Channel::SET_WATCHER_STATE(const std::string& Watcher, const std::string& Event, int32_t TransactionId,
                                         int32_t State) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr && component->SET_WATCHER_STATE(Watcher, Event, TransactionId, State);
}

// The caller must keep Watcher alive for the whole call; SET_WATCHER_STATE does so with a retained
// pointer.
void TVKR_SIP_Channel::SEND_WATCHER_NOTIFY(const TVKRD_SIP_Watcher* Watcher, const std::string& Status,
                                           const std::string& SubStatus, const std::string& Note) {
  if (auto* component = TSIP_PresenceComponent::Of(*this))
    component->SEND_WATCHER_NOTIFY(Watcher, Status, SubStatus, Note);
}

// Takes the dialog id and not the watcher, because callers use it after the watcher may have left
// the list.
void TVKR_SIP_Channel::SEND_WATCHER_STATE_NOTIFY(int32_t DialogId, uint16_t SubscriptionState, uint16_t Reason) {
  if (auto* component = TSIP_PresenceComponent::Of(*this))
    component->SEND_WATCHER_STATE_NOTIFY(DialogId, SubscriptionState, Reason);
}

// -1 means the request went out; 0 covers the rest, an existing subscription included.
int32_t TVKR_SIP_Channel::SUBSCRIBE(const std::string& DisplayName, const std::string& Contact,
                                    const std::string& Event, const std::string& Accept) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr ? component->SUBSCRIBE(DisplayName, Contact, Event, Accept) : 0;
}

// The result speaks for the presence subscription alone, not for the dialog subscription that may
// follow it.
int32_t TVKR_SIP_Channel::ADD_CONTACT(const std::string& DisplayName, const std::string& Contact) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr ? component->ADD_CONTACT(DisplayName, Contact) : 0;
}

int32_t TVKR_SIP_Channel::REMOVE_BUDDY(const std::string& Address, const std::string& Event, int32_t Status) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr ? component->REMOVE_BUDDY(Address, Event, Status) : 0;
}

// False also when no subscription is listed under this address and event.
bool TVKR_SIP_Channel::SET_BUDDY_STATE(const std::string& Address, const std::string& Event, int32_t TransactionId,
                                       int32_t DialogId, uint16_t State) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr && component->SET_BUDDY_STATE(Address, Event, TransactionId, DialogId, State);
}

std::shared_ptr<TVKRD_SIP_Subscription> TVKR_SIP_Channel::FIND_SUBSCRIPTION(const SIP_UA_EVENT& Record,
                                                                            const std::string& Address) {
  auto* component = TSIP_PresenceComponent::Of(*this);
  return component != nullptr ? component->FIND_SUBSCRIPTION(Record, Address) : nullptr;
}

// Reserved is passed along, but the component ignores it.
void TVKR_SIP_Channel::PROCESS_DIALOG_STATE_EVENT(const std::string& Address, const std::string& Reserved,
                                                  const std::string& Body) {
  if (auto* component = TSIP_PresenceComponent::Of(*this))
    component->PROCESS_DIALOG_STATE_EVENT(Address, Reserved, Body);
}

void TVKR_SIP_Channel::CLEAR_PRESENCE_LISTS() {
  if (auto* component = TSIP_PresenceComponent::Of(*this)) component->CLEAR_PRESENCE_LISTS();
}

}  // namespace callcontrol
