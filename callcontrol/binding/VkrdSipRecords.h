#pragma once
// The records of presence watchers and subscriptions that the SIP channel keeps.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/Fields.h"
#include "base/props/ZnbClasses.h"

namespace callcontrol {

// A watcher of the own presence.
class TVKRD_SIP_Watcher : public base::TZNB_Object {
 public:
  TVKRD_SIP_Watcher(std::string Address, std::string Event, int32_t TransactionId, int32_t DialogId,
                    uint16_t State);
  // Module "WATCHER" when empty.
  virtual void LOG(int32_t Level, const std::string& Module, std::initializer_list<base::FieldValue> Values);

  std::string Address;  // the From text as received
  std::string Event;
  int32_t TransactionId;  // of the watcher's SUBSCRIBE, to answer it
  int32_t DialogId;       // of the subscription, for every NOTIFY
  uint16_t State;         // 1 pending, 2 active, 3 blocked
};

// A subscription to a contact's presence or dialog state.
class TVKRD_SIP_Subscription : public base::TZNB_Object {
 public:
  TVKRD_SIP_Subscription(std::string Target, std::string Event, std::string Accept, uint16_t State);
  // Module "SUBSCRIPTION" when empty.
  virtual void LOG(int32_t Level, const std::string& Module, std::initializer_list<base::FieldValue> Values);

  std::string Target;
  std::string Event;
  std::string Accept;          // the accepted body type
  int32_t SubscriptionId = 0;  // the engine's id of the subscription, when it gave one
  int32_t TransactionId = -1;  // set from the answers
  int32_t DialogId = -1;
  uint16_t State;  // 1 sent or proceeding, 2 answered, 4 failed
};

}  // namespace callcontrol
