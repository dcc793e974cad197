/*
 * Holds one handler per event code in a map under a lock and runs the one a record's code names.
 * Entries are shared and constant: Run takes a reference to the entry under the lock and lets the
 * lock go before the handler starts. A Clear meanwhile therefore does not destroy a handler that
 * is still running.
 */
#include "callcontrol/sip/EventDispatcher.h"

#include <utility>

namespace callcontrol {

TSIP_EventDispatcher::TSIP_EventDispatcher(ErrorReport OnError) : onError_(std::move(OnError)) {}

bool TSIP_EventDispatcher::Register(Group Kind, int32_t Code, std::string Name, Handler Run) {
  if (!Run) return false;
  auto entry = std::make_shared<const Entry>(Entry{Kind, std::move(Name), std::move(Run)});
  platform::Lock hold(lock_);
  return handlers_.emplace(Code, std::move(entry)).second;
}

void TSIP_EventDispatcher::Clear() {
  // The handlers are destroyed after the lock is released, so what they captured may call the
  // dispatcher from its destructor.
  std::map<int32_t, std::shared_ptr<const Entry>> gone;
  {
    platform::Lock hold(lock_);
    gone.swap(handlers_);
  }
}

bool TSIP_EventDispatcher::Handles(int32_t Code) const {
  platform::Lock hold(lock_);
  return handlers_.count(Code) != 0;
}

bool TSIP_EventDispatcher::Dispatch(const SIP_UA_EVENT& Record) const { return Run(nullptr, Record); }

bool TSIP_EventDispatcher::Dispatch(Group Kind, const SIP_UA_EVENT& Record) const { return Run(&Kind, Record); }

bool TSIP_EventDispatcher::Run(const Group* Kind, const SIP_UA_EVENT& Record) const {
  std::shared_ptr<const Entry> entry;
  {
    platform::Lock hold(lock_);
    auto found = handlers_.find(Record.Code);
    if (found == handlers_.end()) return false;
    entry = found->second;
  }
  if (Kind != nullptr && entry->Kind != *Kind) return false;
  // The handler runs outside the lock: it may well register or look up handlers itself.
  if (entry->Name.empty()) {
    entry->Run(Record);
    return true;
  }
  try {
    entry->Run(Record);
  } catch (...) {
    if (onError_) onError_(entry->Name);
  }
  return true;
}

}  // namespace callcontrol
