#include "callcontrol/presence/PresenceLists.h"

#include "base/SysUtils.h"
#include "callcontrol/presence/PresenceComponent.h"

namespace callcontrol {

namespace presence {

std::string ListKey(const std::string& Address, const std::string& Event) {
  return base::UpperCase(Address + ";" + Event);
}

std::string OwnPresenceAddress(TVKR_SIP_Channel& Channel) {
  std::string completed;
  Channel.SIP_COMPLETE_LOCAL_ADDRESS(Channel.GET_PRESENCE_ADDRESS(), "", completed, Channel.GET_PRESENCE_DOMAIN());
  return Channel.DECODE_ADDRESS(completed);
}

}  // namespace presence

void TSIP_PresenceComponent::CLEAR_PRESENCE_LISTS() {
  auto clear = [](base::TThreadStringList* List, auto* Type) {
    if (List == nullptr) return;
    using T = std::remove_pointer_t<decltype(Type)>;
    presence::ListWriteLock hold(*List);
    for (int i = 0; i < List->List().Count(); ++i) {
      if (auto* object = presence::ObjectAt<T>(*List, i)) object->Release();
    }
    List->List().Clear();
  };
  clear(channel_.Watchers.get(), static_cast<TVKRD_SIP_Watcher*>(nullptr));
  clear(channel_.Subscriptions.get(), static_cast<TVKRD_SIP_Subscription*>(nullptr));
}

}  // namespace callcontrol
