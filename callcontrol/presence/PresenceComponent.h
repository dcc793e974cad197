#pragma once
// TSIP_PresenceComponent: the SIP channel's presence: the own presence published to the parties that watch it,
// the watcher list and the application's decision on a watcher, the own subscriptions to contacts' presence and
// dialog state, and presence's part of the engine's events (watchers' requests, the failures of the notifications
// sent to them, the answers and notifications of the own subscriptions). The channel's operations of the same
// names forward here. It owns the watcher and subscription lists, each under its own lock, and the own presence
// last published (on the channel's thread); every other operation is reached through the channel, so a channel
// that replaces one (a test's, say) is heard here too.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/props/ThreadStringList.h"
#include "callcontrol/sip/ChannelComponent.h"
#include "callcontrol/sip/ComponentViews.h"
#include "callcontrol/sip/SipChannel.h"

namespace callcontrol {

class TSIP_PresenceComponent : public TSIP_ChannelComponent, public TSIP_PresenceView {
 public:
  // Makes the lists; a list that cannot be made stays null, and the operations on it give their failure.
  explicit TSIP_PresenceComponent(TVKR_SIP_Channel& Channel);
  // The channel's presence component; null before the channel's components are made.
  static TSIP_PresenceComponent* Of(const TVKR_SIP_Channel& Channel);
  void RegisterHandlers(TSIP_EventDispatcher& Dispatcher) override;

  int32_t SET_PRESENCE_STATUS(const std::string& Status, const std::string& SubStatus, const std::string& Note);
  uint16_t REMOVE_WATCHER(const std::string& From, const std::string& Event, int32_t DialogId = 0);
  std::shared_ptr<TVKRD_SIP_Watcher> ADD_WATCHER(const std::string& From, const std::string& Event,
                                                 const std::string& Accept, int32_t TransactionId, int32_t DialogId,
                                                 uint16_t State);
  bool SET_WATCHER_STATE(const std::string& Watcher, const std::string& Event, int32_t TransactionId, int32_t State);
  void SEND_WATCHER_NOTIFY(const TVKRD_SIP_Watcher* Watcher, const std::string& Status,
                           const std::string& SubStatus, const std::string& Note);
  void SEND_WATCHER_STATE_NOTIFY(int32_t DialogId, uint16_t SubscriptionState, uint16_t Reason);

  int32_t SUBSCRIBE(const std::string& DisplayName, const std::string& Contact, const std::string& Event,
                    const std::string& Accept);
  int32_t ADD_CONTACT(const std::string& DisplayName, const std::string& Contact);
  int32_t REMOVE_BUDDY(const std::string& Address, const std::string& Event, int32_t Status);
  bool SET_BUDDY_STATE(const std::string& Address, const std::string& Event, int32_t TransactionId,
                       int32_t DialogId, uint16_t State);
  std::shared_ptr<TVKRD_SIP_Subscription> FIND_SUBSCRIPTION(const SIP_UA_EVENT& Record, const std::string& Address);
  void PROCESS_DIALOG_STATE_EVENT(const std::string& Address, const std::string& Reserved, const std::string& Body);

  void CLEAR_PRESENCE_LISTS();
  void ForgetLastPresence() override { lastPresence_.clear(); }

  // The lists (null when one could not be made) and the own presence last published: "status<TAB>sub-status<TAB>
  // note". For tests.
  base::TThreadStringList* WatcherList() const { return watchers_.get(); }
  base::TThreadStringList* SubscriptionList() const { return subscriptions_.get(); }
  const std::string& LastPresence() const { return lastPresence_; }
  void SetLastPresence(const std::string& Presence) { lastPresence_ = Presence; }

 private:
  void WatcherNew(const SIP_UA_EVENT& R);
  void SubscriptionEvent(const SIP_UA_EVENT& R);
  // An incoming SUBSCRIBE, answered at once: by the watcher's listed state (blocked, allowed, pending), or, for a
  // new watcher, accepted as pending (202 and a pending NOTIFY), listed and told to the application, whose decision
  // later makes it active or ends it. A channel that has published no presence refuses a new watcher (480): it has
  // nothing to tell it, and beside an instant-messaging instance of its own registered for the same account (to
  // which a proxy forks the request too) it would hold a second subscription that no presence ever reaches.
  void WatcherRequest(const SIP_UA_EVENT& R, const std::string& From, const std::string& Event,
                      const std::string& Accept);
  // An event of an own subscription: posted, then the subscription's state follows it.
  void OwnSubscriptionEvent(const SIP_UA_EVENT& R, const std::string& From, const std::string& To,
                            const std::string& Event);

  // The list key of the contact's subscription to Event (as SUBSCRIBE makes it); empty without a target.
  std::string SubscriptionKey(const std::string& Contact, const std::string& Event);
  // The presence subscription to Target had its answer (Status: 200 for a success, else the failure's code): the
  // contact's dialog subscription that waits for it goes out, or is given up.
  void PresenceAnswered(const std::string& Target, int32_t Status);

  TVKR_SIP_Channel& channel_;
  std::unique_ptr<base::TThreadStringList> watchers_, subscriptions_;
  std::string lastPresence_;
  // The listed subscriptions by the engine's subscription id and by their dialog, kept with the list (changed under
  // its write lock, each map under its own lock too): an engine event finds its subscription without a walk through
  // thousands. A subscription the index lacks is still found by the walk.
  void IndexSubscription(TVKRD_SIP_Subscription* Subscription);
  void UnindexSubscription(const TVKRD_SIP_Subscription* Subscription);
  platform::Mutex indexLock_;
  std::unordered_map<int32_t, TVKRD_SIP_Subscription*> bySubscriptionId_ TS_GUARDED_BY(indexLock_);
  std::unordered_map<int32_t, TVKRD_SIP_Subscription*> byDialogId_ TS_GUARDED_BY(indexLock_);
  // The dialog subscriptions of watched contacts that wait for their presence subscription's answer, by that
  // subscription's list key: the display name and the contact.
  platform::Mutex dialogsLock_;
  std::map<std::string, std::pair<std::string, std::string>> dialogsAfterPresence_ TS_GUARDED_BY(dialogsLock_);
};

}  // namespace callcontrol
