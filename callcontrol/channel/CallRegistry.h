#pragma once
// TVKR_CallRegistry: the channel's list of calls and its current call, under one lock. The list is open between
// the channel's set-up and tear-down; a call is listed once. Lookups give a reference that keeps the call alive
// after the lock is let go.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "callcontrol/channel/Call.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

using TVKR_CallRef = std::shared_ptr<TVKR_Call>;

class TVKR_CallRegistry {
 public:
  using Predicate = std::function<bool(const TVKR_Call&)>;

  // An empty, open list without a current call.
  void Open();
  // Closes the list and hands over every call it held (to be let go outside the lock: a call's destructor may
  // wait).
  std::vector<TVKR_CallRef> Close();
  bool IsOpen() const;

  // Lists Call; its CallID, or 0 when Call is null, listed already or the list is closed (Open tells which).
  uint32_t Add(const TVKR_CallRef& Call, bool& Open);
  // Unlists Call; false when it was not listed. WasCurrent tells whether it was the current call.
  bool Remove(const TVKR_CallRef& Call, bool& WasCurrent);
  bool UsesCallID(uint32_t CallID) const;

  // The first (or last) listed call that Pred accepts; null when none. Pred runs under the list's lock.
  TVKR_CallRef FindFirst(const Predicate& Pred) const;
  TVKR_CallRef FindLast(const Predicate& Pred) const;

  // Makes Call the current call; the one it replaces.
  TVKR_CallRef SetCurrent(const TVKR_CallRef& Call);
  TVKR_CallRef Current() const;

 private:
  mutable platform::Mutex lock_;
  std::vector<TVKR_CallRef> calls_ TS_GUARDED_BY(lock_);
  bool open_ TS_GUARDED_BY(lock_) = false;
  std::weak_ptr<TVKR_Call> current_ TS_GUARDED_BY(lock_);
};

}  // namespace callcontrol
