// The own subscriptions to contacts' presence and dialog state: subscribing, the list's updates from the
// engine's answers, and the dialog states reported to the application.
#include <exception>
#include <vector>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/presence/PresenceComponent.h"
#include "callcontrol/presence/PresenceLists.h"
#include "callcontrol/sip/RecordTexts.h"

namespace callcontrol {

namespace {

// Keeps the own subscriptions in a list keyed by address and event, with two maps beside it that
// lead from the engine's subscription and dialog ids to the entries. SUBSCRIBE lists an entry
// before it sends the request, SET_BUDDY_STATE records what the answers bring, and REMOVE_BUDDY
// ends it. ADD_CONTACT parks a contact until its presence answer decides on a second subscription,
// to its dialog state. The list's lock is taken before the index lock, never the other way round;
// the engine is called with none of these locks held.
constexpr int32_t kSubscriptionExpires = 720;
constexpr const char* kContactPresenceType = "application/xpidf+xml";
constexpr const char* kContactDialogType = "application/dialog-info+xml";

// A final answer that says the user is not there: the dialog subscription would get the same.
bool UserNotThere(int32_t Status) {
  // Other failures leave the dialog subscription worth trying: 489 or 503 may mean only that
  // presence is not served there.
  return Status == 404 || Status == 408 || Status == 410 || Status == 480 || Status == 484 || Status == 604;
}

// Writes one line for the missing key and one for each listed key, so three keys give four lines.
// Keys must be filled before the call, since an empty vector is logged as an empty list.
void logMissingBuddy(const TVKR_SIP_Channel& Channel, const char* Operation, const std::string& Key,
                     const std::vector<std::string>& Keys) {
  Channel.LOG(1, "", {Operation, "WARNING", "BUDDY_NOT_FOUND", Key});
  if (Keys.empty()) Channel.LOG(1, "", {Operation, "WARNING", "BUDDY_LIST_EMPTY"});
  for (size_t i = 0; i < Keys.size(); ++i)
    Channel.LOG(1, "", {Operation, "WARNING", "BUDDY_LIST", static_cast<int32_t>(i), Keys[i]});
}

}  // namespace

// Works in three steps: list the entry under the lock, send without it, then record the outcome
// under the lock again. Returns -1 when the engine took the request and 0 otherwise.
int32_t TSIP_PresenceComponent::SUBSCRIBE(const std::string& DisplayName, const std::string& Contact,
                                          const std::string& Event, const std::string& Accept) {
  int32_t result = 0;
  try {
    if (!channel_.EngineLibrary || !subscriptions_) return 0;
    // The contact's own host is not used: contacts are users of the presence domain.
    const std::string user = base::Trim(base::GetField('@', Contact, 0));
    const std::string domain = channel_.GET_PRESENCE_DOMAIN();
    if (user.empty() || Event.empty()) return 0;
    std::string target;
    channel_.IM_COMPLETE_REMOTE_ADDRESS(user + "@" + domain, "", target);
    if (target.empty()) return 0;
    // The key is built from the target as the engine's answers will name it (user@host, without a port).
    const std::string key = presence::ListKey(channel_.DECODE_ADDRESS(target), Event);
    std::shared_ptr<TVKRD_SIP_Subscription> subscription;
    {
      // The search and the insertion share one write lock, so two threads that subscribe to the
      // same key cannot both add an entry.
      presence::ListWriteLock hold(*subscriptions_);
      int index = -1;
      if (subscriptions_->List().Find(key, index)) {
        channel_.LOG(5, "", {"SUBSCRIBE", "ALREADY_SUBSCRIBED", key});
        return 0;
      }
      // Listed before the request goes out, so that an answer arriving before the engine call
      // returns already finds its entry. State 1 is what ADD_CONTACT reads as not yet answered.
      auto* created = new TVKRD_SIP_Subscription(target, Event, Accept, 1);
      created->AddRef();  // the list's reference
      try {
        subscriptions_->List().AddObject(key, created);
      } catch (...) {
        // No list entry exists to give this reference back later, so it is given back here.
        created->Release();
        throw;
      }
      // A second reference, taken while the lock still protects the entry: REMOVE_BUDDY may drop
      // the list's one while the engine call runs.
      subscription = presence::Retained(created);
    }
    std::string from;
    channel_.SIP_COMPLETE_LOCAL_ADDRESS(channel_.GET_PRESENCE_ADDRESS(), DisplayName, from, domain);
    const std::string proxy = channel_.GET_PRESENCE_PROXY();
    // A route is given only for a proxy that differs from the domain, ignoring case: proxy
    // "pbx.example.test" with domain "example.test" gives "<sip:pbx.example.test>", an equal name
    // gives an empty route.
    const std::string route = !proxy.empty() && !base::SameText(proxy, domain) ? "<sip:" + proxy + ">" : "";
    channel_.LOG(5, "", {"SUBSCRIBE", "INITIATE", "RECIPIENT: " + Contact});
    // The engine gives its subscription id (or 0) when it sent the request, a negative value when it did not.
    const int32_t sent =
        channel_.EngineLibrary->UA_SUBSCRIBE_INITIATE(from, target, route, Event, Accept, kSubscriptionExpires);
    channel_.LOG(5, "", {"SUBSCRIBE", "RECIPIENT: " + Contact, sent >= 0 ? "SENT" : "FAILED", sent});
    {
      presence::ListWriteLock hold(*subscriptions_);
      // Searched by object, since the list was unlocked meanwhile: the old index may be stale, and
      // the key may now belong to a newer entry. If the object is gone, whoever removed it has
      // released the list's reference.
      const int index = subscriptions_->List().IndexOfObject(subscription.get());
      if (index >= 0) {
        if (sent >= 0) {
          // An id of 0 counts as sent but is not indexed; such an entry is found later by its
          // dialog or by name.
          subscription->SubscriptionId = sent;
          IndexSubscription(subscription.get());
        } else {
          // Taken back so that a later attempt with the same key is not turned away as already
          // subscribed.
          subscriptions_->List().Delete(index);
          subscription->Release();
        }
      }
    }
    if (sent >= 0) result = -1;
  } catch (...) {
    channel_.LOG(0, "", {"ADD_BUDY", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return result;
}

// Callers hold the list's write lock. The maps keep plain pointers without a reference, so they
// rely on the list to keep the object alive. Ids of 0 or less are not indexed, and a repeated id
// leads to the entry indexed last.
void TSIP_PresenceComponent::IndexSubscription(TVKRD_SIP_Subscription* Subscription) {
  platform::Lock index(indexLock_);
  if (Subscription->SubscriptionId > 0) bySubscriptionId_[Subscription->SubscriptionId] = Subscription;
  if (Subscription->DialogId > 0) byDialogId_[Subscription->DialogId] = Subscription;
}

// Must run before the ids change, because the current ids are the keys it looks up.
void TSIP_PresenceComponent::UnindexSubscription(const TVKRD_SIP_Subscription* Subscription) {
  platform::Lock index(indexLock_);
  auto drop = [Subscription](auto& Map, int32_t Id) {
    // The entry is compared as well as the id: if dialog 82 has since been indexed for another
    // subscription, that mapping stays.
    if (const auto found = Map.find(Id); found != Map.end() && found->second == Subscription) Map.erase(found);
  };
  drop(bySubscriptionId_, Subscription->SubscriptionId);
  drop(byDialogId_, Subscription->DialogId);
}

std::string TSIP_PresenceComponent::SubscriptionKey(const std::string& Contact, const std::string& Event) {
  const std::string user = base::Trim(base::GetField('@', Contact, 0));
  if (user.empty() || Event.empty()) return {};
  std::string target;
  channel_.IM_COMPLETE_REMOTE_ADDRESS(user + "@" + channel_.GET_PRESENCE_DOMAIN(), "", target);
  return target.empty() ? std::string() : presence::ListKey(channel_.DECODE_ADDRESS(target), Event);
}

// Parks the contact, subscribes to its presence, then checks whether an answer is still to come.
// The dialog subscription is sent either from here or from PresenceAnswered.
int32_t TSIP_PresenceComponent::ADD_CONTACT(const std::string& DisplayName, const std::string& Contact) {
  int32_t result = 0;
  try {
    const std::string key = SubscriptionKey(Contact, "presence");
    if (key.empty()) return 0;
    {
      platform::Lock hold(dialogsLock_);
      // Parked before subscribing: an answer that came before SUBSCRIBE returned would otherwise
      // find nobody waiting. Watching the contact again replaces the parked name.
      dialogsAfterPresence_[key] = {DisplayName, Contact};
    }
    result = channel_.SUBSCRIBE(DisplayName, Contact, "presence", kContactPresenceType);
    // The presence subscription may have had its answer already (it stood from an earlier watch, or the answer
    // came meanwhile), or may not have gone out: then its dialog subscription is decided here.
    uint16_t state = 0;
    // State stays 0 when no entry is listed, for instance because the request failed and SUBSCRIBE
    // took its entry back.
    if (subscriptions_) {
      presence::ListReadLock hold(*subscriptions_);
      int index = -1;
      if (subscriptions_->List().Find(key, index))
        if (auto* s = presence::ObjectAt<TVKRD_SIP_Subscription>(*subscriptions_, index)) state = s->State;
    }
    if (state == 1) return result;  // the answer decides
    bool waiting = false;
    {
      platform::Lock hold(dialogsLock_);
      // PresenceAnswered erases under the same lock, so only the side that gets the parked contact
      // goes on to subscribe.
      waiting = dialogsAfterPresence_.erase(key) > 0;
    }
    // With state 0 the parked contact is just dropped. A dialog subscription that already stands
    // is turned away by SUBSCRIBE through its key.
    if (waiting && state == 2) channel_.SUBSCRIBE(DisplayName, Contact, "dialog", kContactDialogType);
  } catch (...) {
    channel_.LOG(0, "", {"ADD_CONTACT", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return result;
}

// Expects a final answer: any status outside UserNotThere starts the dialog subscription, so a 407
// passed in here would count as a decision.
void TSIP_PresenceComponent::PresenceAnswered(const std::string& Target, int32_t Status) {
  const std::string key = presence::ListKey(channel_.DECODE_ADDRESS(Target), "presence");
  std::pair<std::string, std::string> contact;
  {
    platform::Lock hold(dialogsLock_);
    const auto waiting = dialogsAfterPresence_.find(key);
    // Nobody is waiting when the subscription was not made through ADD_CONTACT or its answer was
    // already dealt with.
    if (waiting == dialogsAfterPresence_.end()) return;
    // Moved out and erased under the lock, so that SUBSCRIBE runs without it and a second answer
    // finds nothing.
    contact = std::move(waiting->second);
    dialogsAfterPresence_.erase(waiting);
  }
  if (UserNotThere(Status)) {
    channel_.LOG(5, "", {"SUBSCRIBE", "RECIPIENT: " + contact.second, "dialog not subscribed",
                         "presence answered " + std::to_string(Status)});
    return;
  }
  channel_.SUBSCRIBE(contact.first, contact.second, "dialog", kContactDialogType);
}

// Returns 0 whether or not an entry was removed; Status goes only into the log.
int32_t TSIP_PresenceComponent::REMOVE_BUDDY(const std::string& Address, const std::string& Event, int32_t Status) {
  try {
    if (!subscriptions_ || Address.empty() || Event.empty()) return 0;
    const std::string key = presence::ListKey(channel_.DECODE_ADDRESS(Address), Event);
    std::shared_ptr<TVKRD_SIP_Subscription> removed;
    {
      presence::ListWriteLock hold(*subscriptions_);
      int index = -1;
      if (subscriptions_->List().Find(key, index)) {
        auto* subscription = presence::ObjectAt<TVKRD_SIP_Subscription>(*subscriptions_, index);
        subscriptions_->List().Delete(index);
        if (subscription != nullptr) {
          // Unindexed while the object is surely alive and before the list's reference goes, so
          // that no map keeps a pointer to a freed object.
          UnindexSubscription(subscription);
          // Retained before the release below, because the engine call after the lock still reads
          // the ids.
          removed = presence::Retained(subscription);
          subscription->Release();  // the list's reference
        }
      }
    }
    if (!removed) {
      channel_.LOG(1, "", {"REMOVE_BUDDY", "WARNING", "BUDDY_NOT_FOUND", key});
      return 0;
    }
    if (channel_.EngineLibrary) channel_.EngineLibrary->UA_SUBSCRIBE_REMOVE(removed->TransactionId, removed->DialogId);
    channel_.LOG(
        5, "", {"REMOVE_BUDDY", "RECIPIENT: " + Address + ", EVENT: " + Event + ", STATUS: " + std::to_string(Status)});
  } catch (...) {
    channel_.LOG(0, "", {"REMOVE_BUDDY", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return 0;
}

bool TSIP_PresenceComponent::SET_BUDDY_STATE(const std::string& Address, const std::string& Event,
                                             int32_t TransactionId, int32_t DialogId, uint16_t State) {
  try {
    if (!subscriptions_) return false;
    const std::string key = presence::ListKey(channel_.DECODE_ADDRESS(Address), Event);
    std::vector<std::string> keys;
    {
      presence::ListWriteLock hold(*subscriptions_);
      int index = -1;
      auto* subscription = subscriptions_->List().Find(key, index)
                               ? presence::ObjectAt<TVKRD_SIP_Subscription>(*subscriptions_, index)
                               : nullptr;
      if (subscription != nullptr) {
        // The old ids are dropped before the new ones are written: when the dialog changes from 40
        // to 41, 40 must no longer lead to this entry.
        UnindexSubscription(subscription);
        subscription->TransactionId = TransactionId;
        subscription->DialogId = DialogId;
        subscription->State = State;
        IndexSubscription(subscription);
      } else {
        for (int i = 0; i < subscriptions_->List().Count(); ++i)
          keys.push_back(subscriptions_->List().Strings(i));
        logMissingBuddy(channel_, "SET_BUDDY_STATE", key, keys);
        return false;
      }
    }
    channel_.LOG(
        5, "",
        {"SET_BUDDY_STATE", "RECIPIENT: " + Address + ", EVENT: " + Event + ", STATE: " + std::to_string(State)});
    return true;
  } catch (...) {
    channel_.LOG(0, "", {"SET_BUDDY_STATE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return false;
}

// Tries the subscription id, then the dialog id, and only then the name, so a NOTIFY carrying
// bob's subscription id is matched to bob even if its From names carol. The result holds its own
// reference and outlives the lock.
std::shared_ptr<TVKRD_SIP_Subscription> TSIP_PresenceComponent::FIND_SUBSCRIPTION(const SIP_UA_EVENT& Record,
                                                                                  const std::string& Address) {
  try {
    if (!subscriptions_) return nullptr;
    // Held for the whole search: entries are removed under the write lock, so the maps' plain
    // pointers stay valid meanwhile.
    presence::ListReadLock hold(*subscriptions_);
    {
      platform::Lock index(indexLock_);
      if (Record.Sid > 0)
        if (const auto found = bySubscriptionId_.find(Record.Sid); found != bySubscriptionId_.end())
          return presence::Retained(found->second);
      if (Record.Did > 0)
        if (const auto found = byDialogId_.find(Record.Did); found != byDialogId_.end())
          return presence::Retained(found->second);
    }
    const auto& list = subscriptions_->List();
    auto at = [&](int i) TS_REQUIRES_SHARED(subscriptions_->Sync()) {
      return presence::ObjectAt<TVKRD_SIP_Subscription>(*subscriptions_, i);
    };
    // The scan covers ids the maps have lost: if two entries carried id 5, the later one owned the
    // mapping, and removing it leaves the earlier one unindexed.
    if (Record.Sid > 0) {
      for (int i = 0; i < list.Count(); ++i)
        if (auto* s = at(i); s != nullptr && s->SubscriptionId == Record.Sid) return presence::Retained(s);
    }
    if (Record.Did > 0) {
      for (int i = 0; i < list.Count(); ++i)
        if (auto* s = at(i); s != nullptr && s->DialogId == Record.Did) return presence::Retained(s);
    }
    // By name only a subscription that no other engine subscription or dialog has claimed yet.
    int index = -1;
    const std::string key = presence::ListKey(channel_.DECODE_ADDRESS(Address), callevents::RecordText(Record.Event));
    if (!list.Find(key, index)) return nullptr;
    auto* s = at(index);
    if (s == nullptr) return nullptr;
    // Equal ids were matched above, so two positive ids here must differ: an entry with id 5 does
    // not take a record with id 7. An entry or a record without an id can still match by name.
    const bool otherSubscription = s->SubscriptionId > 0 && Record.Sid > 0;
    const bool otherDialog = s->DialogId > 0 && Record.Did > 0;
    if (otherSubscription || otherDialog) return nullptr;
    return presence::Retained(s);
  } catch (...) {
    channel_.LOG(0, "", {"FIND_SUBSCRIPTION", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return nullptr;
}

// Searches the text instead of parsing the XML: the first "<state>" written without attributes
// counts, and later ones are ignored.
void TSIP_PresenceComponent::PROCESS_DIALOG_STATE_EVENT(const std::string& Address, const std::string&,
                                                        const std::string& Body) {
  try {
    if (Address.empty() || Body.empty()) return;
    const size_t open = Body.find("<state>");
    if (open == std::string::npos) return;
    // Skips the 7 characters of "<state>", so "<state>early</state>" yields "EARLY" after trimming
    // and upper-casing.
    const size_t start = open + 7;
    const size_t close = Body.find("</state>", start);
    if (close == std::string::npos) return;
    const std::string state = base::UpperCase(base::Trim(Body.substr(start, close - start)));
    const char* text = state == "EARLY"       ? " $SI2#A"
                       : state == "CONFIRMED" ? " $SI2#C"
                       : state == "TERMINATED" ? " $SI2#F"
                                               : nullptr;
    // Another state, such as "trying", is not reported.
    if (text == nullptr) return;
    TVKR_Event event;
    // Cleared first, so that the fields not set below reach the application as zeros and not as
    // leftover stack bytes.
    std::memset(&event, 0, sizeof event);
    WriteShortText(event.CALLING_PARTY_ADDRESS, base::GetField('@', channel_.DECODE_ADDRESS(Address), 0));
    WriteShortText(event.InformationText, text);
    channel_.POST_MESSAGE(nullptr, VKE_STATUS_IND, &event, nullptr);
  } catch (...) {
    channel_.LOG(0, "", {"PROCESS_DIALOG_STATE_EVENT", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

}  // namespace callcontrol
