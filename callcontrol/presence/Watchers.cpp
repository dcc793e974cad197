// The own presence and the parties that watch it: publishing, the watcher list, the application's decision on a
// watcher, and the NOTIFYs that carry the presence document or only the subscription's state.
//
// Engine calls are made after the list's lock is released: a NOTIFY waits for the engine.
#include <exception>
#include <vector>

#include "base/Exceptions.h"
#include "base/Fields.h"
#include "base/SysUtils.h"
#include "callcontrol/presence/PresenceComponent.h"
#include "callcontrol/presence/PresenceLists.h"

namespace callcontrol {

namespace {

constexpr const char* kPresenceEvent = "presence";
constexpr const char* kPresenceType = "application/xpidf+xml";

// Level-1 lines: the key that was not found, then every listed key (or that the list is empty).
void logMissing(const TVKR_SIP_Channel& Channel, const char* Operation, const char* Missing, const char* ListName,
                const std::string& Key, const std::vector<std::string>& Keys) {
  Channel.LOG(1, "", {Operation, "WARNING", Missing, Key});
  if (Keys.empty()) Channel.LOG(1, "", {Operation, "WARNING", std::string(ListName) + "_EMPTY"});
  for (size_t i = 0; i < Keys.size(); ++i)
    Channel.LOG(1, "", {Operation, "WARNING", ListName, static_cast<int32_t>(i), Keys[i]});
}

// A watcher's address as the list keys it: user@host of a SIP address, which may also be written without its
// scheme ("bob@example.org:5070"); the text itself when it is no such address.
std::string WatcherAddress(TVKR_SIP_Channel& Channel, const std::string& Watcher) {
  const std::string lower = base::LowerCase(Watcher);
  const bool written = Watcher.find('<') != std::string::npos || lower.rfind("sip:", 0) == 0 ||
                       lower.rfind("sips:", 0) == 0;
  const std::string decoded = Channel.DECODE_ADDRESS(written ? Watcher : "sip:" + Watcher);
  return decoded.empty() ? Watcher : decoded;
}

}  // namespace

int32_t TSIP_PresenceComponent::SET_PRESENCE_STATUS(const std::string& Status, const std::string& SubStatus,
                                                    const std::string& Note) {
  try {
    if (!channel_.EngineLibrary || !watchers_ || Status.empty()) return 0;
    const std::string body = channel_.EngineLibrary->UA_BUILD_PRESENCE_MESSAGE_BODY(
        presence::OwnPresenceAddress(channel_), Status, SubStatus, Note);
    if (!body.empty()) {
      struct Target { int32_t DialogId; uint16_t State; };
      std::vector<Target> targets;
      {
        presence::ListReadLock hold(*watchers_);
        for (int i = watchers_->List().Count() - 1; i >= 0; --i) {
          const auto* watcher = presence::ObjectAt<TVKRD_SIP_Watcher>(*watchers_, i);
          if (watcher != nullptr && watcher->State == 2) targets.push_back({watcher->DialogId, watcher->State});
        }
      }
      for (const Target& t : targets)
        channel_.EngineLibrary->UA_SUBSCRIBE_NOTIFY(t.DialogId, t.State, 0, kPresenceEvent, kPresenceType, body);
    }
    lastPresence_ = Status + base::TAB + SubStatus + base::TAB + Note;
  } catch (...) {
    channel_.LOG(0, "", {"SET_PRESENCE_STATUS", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return 0;
}

uint16_t TSIP_PresenceComponent::REMOVE_WATCHER(const std::string& From, const std::string& Event,
                                               int32_t DialogId) {
  uint16_t previous = 0;
  try {
    if (!watchers_) return 0;
    const std::string key = presence::ListKey(channel_.DECODE_ADDRESS(From), Event);
    int32_t endedDid = -1;
    {
      presence::ListWriteLock hold(*watchers_);
      int index = -1;
      if (!watchers_->List().Find(key, index)) return 0;
      auto* watcher = presence::ObjectAt<TVKRD_SIP_Watcher>(*watchers_, index);
      if (watcher == nullptr) return 0;
      previous = watcher->State;
      if (previous == 1 && watcher->DialogId != DialogId) endedDid = watcher->DialogId;
      if (previous != 3) {
        watchers_->List().Delete(index);
        watcher->Release();
      }
    }
    // A pending watcher's SUBSCRIBE was answered when it came. A request in another dialog replaces that
    // subscription, which is told that it ended; a refresh in the same dialog keeps it.
    if (endedDid > 0 && channel_.EngineLibrary) channel_.SEND_WATCHER_STATE_NOTIFY(endedDid, 3, 2);
    channel_.LOG(5, "", {"REMOVE_WATCHER", key, previous});
  } catch (...) {
    channel_.LOG(0, "", {"REMOVE_WATCHER", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return previous;
}

std::shared_ptr<TVKRD_SIP_Watcher> TSIP_PresenceComponent::ADD_WATCHER(const std::string& From,
                                                                       const std::string& Event, const std::string&,
                                                                       int32_t TransactionId, int32_t DialogId,
                                                                       uint16_t State) {
  try {
    if (!watchers_ || From.empty() || Event.empty()) return nullptr;
    const std::string address = channel_.DECODE_ADDRESS(From);
    // Without an address every such watcher would share one key.
    if (address.empty()) {
      channel_.LOG(1, "", {"ADD_WATCHER", "WARNING", "NO_ADDRESS", From});
      return nullptr;
    }
    const std::string key = presence::ListKey(address, Event);
    presence::ListWriteLock hold(*watchers_);
    int index = -1;
    if (watchers_->List().Find(key, index)) {
      auto* watcher = presence::ObjectAt<TVKRD_SIP_Watcher>(*watchers_, index);
      if (watcher == nullptr) return nullptr;
      channel_.LOG(1, "", {"ADD_WATCHER", "WARNING", "WATCHER_ALREADY_EXISTS", key, DialogId});
      channel_.LOG(
          1, "",
          {"ADD_WATCHER", "WARNING", "TID", watcher->TransactionId, TransactionId, "DID", watcher->DialogId, DialogId});
      watcher->TransactionId = TransactionId;
      watcher->DialogId = DialogId;
      return presence::Retained(watcher);
    }
    auto* watcher = new TVKRD_SIP_Watcher(From, Event, TransactionId, DialogId, State);
    watcher->AddRef();  // the list's reference
    try {
      watchers_->List().AddObject(key, watcher);
    } catch (...) {
      watcher->Release();
      throw;
    }
    channel_.LOG(5, "", {"ADD_WATCHER", key, TransactionId, DialogId, State});
    return presence::Retained(watcher);
  } catch (...) {
    channel_.LOG(0, "", {"ADD_WATCHER", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return nullptr;
}

bool TSIP_PresenceComponent::SET_WATCHER_STATE(const std::string& Watcher, const std::string& Event,
                                               int32_t TransactionId, int32_t State) {
  try {
    if (!watchers_ || !channel_.EngineLibrary) return false;
    // The list is keyed by the address as the SUBSCRIBE's From decodes (user@host); the application may name the
    // watcher with its server's port.
    const std::string key = presence::ListKey(WatcherAddress(channel_, Watcher), Event);
    channel_.LOG(5, "",
                 {"SET_WATCHER_STATE",
                  "SENDER: " + Watcher + ", EVENT: " + Event + ", TID: " + std::to_string(TransactionId), State});
    std::shared_ptr<TVKRD_SIP_Watcher> allowed;
    int32_t dialogId = -1;
    bool found = false;
    std::vector<std::string> keys;
    {
      presence::ListWriteLock hold(*watchers_);
      int index = -1;
      auto* watcher = watchers_->List().Find(key, index)
                          ? presence::ObjectAt<TVKRD_SIP_Watcher>(*watchers_, index)
                          : nullptr;
      if (watcher != nullptr) {
        found = true;
        dialogId = watcher->DialogId;
        if (State == 3) {
          watcher->State = 3;
        } else if (State == 2) {
          watcher->State = 2;
          allowed = presence::Retained(watcher);
        } else {
          watchers_->List().Delete(index);
          watcher->Release();
        }
      } else {
        for (int i = 0; i < watchers_->List().Count(); ++i)
          keys.push_back(watchers_->List().Strings(i));
      }
    }
    if (!found) {
      logMissing(channel_, "SET_WATCHER_STATE", "WATCHER_NOT_FOUND", "WATCHER_LIST", key, keys);
      return false;
    }
    // The watcher's SUBSCRIBE was answered (202) when it came, and its subscription is pending: the decision
    // makes it active with the current presence, or ends it.
    if (State == 2) {
      channel_.SEND_WATCHER_NOTIFY(allowed.get(), base::GetField('\t', lastPresence_, 0),
                                   base::GetField('\t', lastPresence_, 1),
                                   base::GetField('\t', lastPresence_, 2));
    } else {
      channel_.SEND_WATCHER_STATE_NOTIFY(dialogId, 3, 2);
    }
  } catch (...) {
    channel_.LOG(0, "", {"SET_WATCHER_STATE", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
  return false;
}

void TSIP_PresenceComponent::SEND_WATCHER_NOTIFY(const TVKRD_SIP_Watcher* Watcher, const std::string& Status,
                                                 const std::string& SubStatus, const std::string& Note) {
  try {
    if (!channel_.EngineLibrary || Watcher == nullptr || Status.empty() || Watcher->State != 2) return;
    const std::string body = channel_.EngineLibrary->UA_BUILD_PRESENCE_MESSAGE_BODY(
        presence::OwnPresenceAddress(channel_), Status, SubStatus, Note);
    if (body.empty()) return;
    channel_.EngineLibrary->UA_SUBSCRIBE_NOTIFY(Watcher->DialogId, Watcher->State, 0, kPresenceEvent, kPresenceType,
                                                body);
  } catch (...) {
    channel_.LOG(0, "", {"SEND_WATCHER_NOTIFY", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

void TSIP_PresenceComponent::SEND_WATCHER_STATE_NOTIFY(int32_t DialogId, uint16_t SubscriptionState, uint16_t Reason) {
  try {
    if (!channel_.EngineLibrary) return;
    std::string state;
    if (SubscriptionState == 1) {
      state = "pending;expires=";
    } else if (SubscriptionState == 2) {
      state = "active;expires=%d";  // sent as it stands: no number is put in
    } else if (SubscriptionState == 3) {
      static const char* const kReasons[] = {"deactivated", "probation", "rejected", "timeout", "giveup"};
      state = std::string("terminated;reason=") + (Reason < 5 ? kReasons[Reason] : "noresource");
    }
    const std::string body =
        channel_.EngineLibrary->UA_BUILD_PRESENCE_MESSAGE_BODY(presence::OwnPresenceAddress(channel_), state, "", "");
    if (body.empty()) return;
    channel_.EngineLibrary->UA_SUBSCRIBE_NOTIFY(DialogId, SubscriptionState, Reason, kPresenceEvent, kPresenceType,
                                                body);
  } catch (...) {
    channel_.LOG(0, "", {"SEND_WATCHER_NOTIFY", "EXCEPTION", base::ExceptionMessage(std::current_exception())});
  }
}

}  // namespace callcontrol
