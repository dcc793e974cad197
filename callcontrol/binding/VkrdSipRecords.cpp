/*
 * Builds the records of presence watchers and subscriptions by moving the given text into them,
 * and writes log lines on their behalf. Each LOG puts a description of the record and a tab before
 * the tab-joined values, then hands the line to base::LogMessage.
 */
#include "callcontrol/binding/VkrdSipRecords.h"

#include "base/log/LogHook.h"
#include "base/props/ZnbConst.h"

namespace callcontrol {

TVKRD_SIP_Watcher::TVKRD_SIP_Watcher(std::string Address_, std::string Event_, int32_t TransactionId_,
                                     int32_t DialogId_, uint16_t State_)
    : Address(std::move(Address_)),
      Event(std::move(Event_)),
      TransactionId(TransactionId_),
      DialogId(DialogId_),
      State(State_) {}

void TVKRD_SIP_Watcher::LOG(int32_t Level, const std::string& Module,
                            std::initializer_list<base::FieldValue> Values) {
  base::LogMessage(Level, Module.empty() ? "WATCHER" : Module,
                   base::ObjectDescription(this) + base::TAB + base::JoinTabFields(Values));
}

// The three ids are not parameters: a new record starts with SubscriptionId 0 and both other ids
// at -1.
TVKRD_SIP_Subscription::TVKRD_SIP_Subscription(std::string Target_, std::string Event_, std::string Accept_,
                                               uint16_t State_)
    : Target(std::move(Target_)), Event(std::move(Event_)), Accept(std::move(Accept_)), State(State_) {}

void TVKRD_SIP_Subscription::LOG(int32_t Level, const std::string& Module,
                                 std::initializer_list<base::FieldValue> Values) {
  base::LogMessage(Level, Module.empty() ? "SUBSCRIPTION" : Module,
                   base::ObjectDescription(this) + base::TAB + base::JoinTabFields(Values));
}

}  // namespace callcontrol
