/*
 * Builds the watcher and subscription lists, forms the keys and the own address used with them,
 * and empties them. Both lists are sorted and ignore duplicates, so one key stands for one entry.
 * Clearing releases the listed objects under the list's write lock and drops the subscription
 * index with them.
 */
#include "callcontrol/presence/PresenceLists.h"

#include <exception>

#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "callcontrol/presence/PresenceComponent.h"

namespace callcontrol {

namespace presence {

// Upper case makes keys match in any spelling: "Ann" and "presence" give "ANN;PRESENCE".
std::string ListKey(const std::string& Address, const std::string& Event) {
  return base::UpperCase(Address + ";" + Event);
}

std::string OwnPresenceAddress(TVKR_SIP_Channel& Channel) {
  std::string completed;
  Channel.SIP_COMPLETE_LOCAL_ADDRESS(Channel.GET_PRESENCE_ADDRESS(), "", completed, Channel.GET_PRESENCE_DOMAIN());
  return Channel.DECODE_ADDRESS(completed);
}

}  // namespace presence

TSIP_PresenceComponent::TSIP_PresenceComponent(TVKR_SIP_Channel& Channel) : channel_(Channel) {
  try {
    watchers_ = std::make_unique<base::TThreadStringList>();
    watchers_->SetSorted(true);
    watchers_->SetDuplicates(base::TDuplicates::dupIgnore);
  } catch (...) {
    channel_.LOG(0, "",
                 {"INIT_INSTANCE", "EXCEPTION", "WATCHER_LIST", base::ExceptionMessage(std::current_exception())});
    watchers_.reset();
  }
  // A separate try block, so a failure of one list leaves the other usable.
  try {
    subscriptions_ = std::make_unique<base::TThreadStringList>();
    subscriptions_->SetSorted(true);
    subscriptions_->SetDuplicates(base::TDuplicates::dupIgnore);
  } catch (...) {
    channel_.LOG(0, "",
                 {"INIT_INSTANCE", "EXCEPTION", "SUBSCRIBE_LIST", base::ExceptionMessage(std::current_exception())});
    subscriptions_.reset();
  }
}

void TSIP_PresenceComponent::CLEAR_PRESENCE_LISTS() {
  // Type is never read: the null pointer only tells the lambda which class to release.
  auto clear = [this](base::TThreadStringList* List, auto* Type) {
    if (List == nullptr) return;
    using T = std::remove_pointer_t<decltype(Type)>;
    presence::ListWriteLock hold(*List);
    if (List == subscriptions_.get()) {
      // The index goes with the objects, under the same lock: nobody finds one that is gone.
      platform::Lock index(indexLock_);
      bySubscriptionId_.clear();
      byDialogId_.clear();
    }
    for (int i = 0; i < List->List().Count(); ++i) {
      // Released before Clear, which would lose the pointers.
      if (auto* object = presence::ObjectAt<T>(*List, i)) object->Release();
    }
    List->List().Clear();
  };
  clear(watchers_.get(), static_cast<TVKRD_SIP_Watcher*>(nullptr));
  clear(subscriptions_.get(), static_cast<TVKRD_SIP_Subscription*>(nullptr));
  // Taken only after both list locks are released, so it never nests inside them here.
  platform::Lock hold(dialogsLock_);
  dialogsAfterPresence_.clear();
}

}  // namespace callcontrol
