#pragma once
// TSIP_EventDispatcher: the one place an engine record goes to. Each component of the SIP channel registers one
// handler per event code it owns, in a group (call events, or the events that belong to no call); a record runs
// the handler of its code, on the channel's window thread, one record at a time.
//
// A handler registered with a name is guarded: an error it throws is handed to the error report with that name
// and the record counts as handled. A handler without a name guards its own cases; what escapes it goes on to
// the caller.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/SipUaEvent.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

class TSIP_EventDispatcher {
 public:
  enum class Group { Call, Information };
  using Handler = std::function<void(const SIP_UA_EVENT&)>;
  // Called inside the catch block (the error is the current exception) with the handler's name.
  using ErrorReport = std::function<void(const std::string& Name)>;

  explicit TSIP_EventDispatcher(ErrorReport OnError = {});

  // False, and the first handler stays, when Code has a handler already (one owner per event code).
  bool Register(Group Kind, int32_t Code, std::string Name, Handler Run);
  // Forgets every handler (the channel's tear-down: no record reaches a component that is gone).
  void Clear();

  // True when a handler of the record's code ran (of Kind only, for the second form).
  bool Dispatch(const SIP_UA_EVENT& Record) const;
  bool Dispatch(Group Kind, const SIP_UA_EVENT& Record) const;
  bool Handles(int32_t Code) const;

 private:
  struct Entry {
    Group Kind;
    std::string Name;
    Handler Run;
  };
  bool Run(const Group* Kind, const SIP_UA_EVENT& Record) const;

  ErrorReport onError_;
  mutable platform::Mutex lock_;
  std::map<int32_t, std::shared_ptr<const Entry>> handlers_ TS_GUARDED_BY(lock_);
};

}  // namespace callcontrol
