/*
 * Keeps calls in the order they were added, with a weak reference to the current one, and takes
 * the same lock in every method. Calls are accepted only between Open and Close. Lookups copy the
 * reference while the lock is held, so a call that another thread removes right afterwards stays
 * alive for the finder.
 */
#include "callcontrol/channel/CallRegistry.h"

#include <algorithm>

namespace callcontrol {

void TVKR_CallRegistry::Open() {
  platform::Lock hold(lock_);
  calls_.clear();
  open_ = true;
  current_.reset();
}

std::vector<TVKR_CallRef> TVKR_CallRegistry::Close() {
  std::vector<TVKR_CallRef> removed;
  platform::Lock hold(lock_);
  removed.swap(calls_);
  open_ = false;
  current_.reset();
  return removed;
}

bool TVKR_CallRegistry::IsOpen() const {
  platform::Lock hold(lock_);
  return open_;
}

uint32_t TVKR_CallRegistry::Add(const TVKR_CallRef& Call, bool& Open) {
  platform::Lock hold(lock_);
  Open = open_;
  if (!open_ || !Call || std::find(calls_.begin(), calls_.end(), Call) != calls_.end()) return 0;
  calls_.push_back(Call);
  return Call->CallID;
}

bool TVKR_CallRegistry::Remove(const TVKR_CallRef& Call, bool& WasCurrent) {
  WasCurrent = false;
  platform::Lock hold(lock_);
  auto it = std::find(calls_.begin(), calls_.end(), Call);
  if (it == calls_.end()) return false;
  calls_.erase(it);
  // current_ is left as it is; the caller clears it when told so. Call is the caller's own
  // reference, so the erase above does not run the destructor under the lock.
  WasCurrent = current_.lock() == Call;
  return true;
}

bool TVKR_CallRegistry::UsesCallID(uint32_t CallID) const {
  platform::Lock hold(lock_);
  return std::any_of(calls_.begin(), calls_.end(), [CallID](const TVKR_CallRef& c) { return c->CallID == CallID; });
}

TVKR_CallRef TVKR_CallRegistry::FindFirst(const Predicate& Pred) const {
  platform::Lock hold(lock_);
  for (const TVKR_CallRef& call : calls_)
    if (Pred(*call)) return call;
  return nullptr;
}

TVKR_CallRef TVKR_CallRegistry::FindLast(const Predicate& Pred) const {
  platform::Lock hold(lock_);
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (Pred(**it)) return *it;
  return nullptr;
}

TVKR_CallRef TVKR_CallRegistry::SetCurrent(const TVKR_CallRef& Call) {
  platform::Lock hold(lock_);
  // Null also when the former current call has been freed, as current_ does not keep it alive.
  TVKR_CallRef old = current_.lock();
  current_ = Call;
  return old;
}

TVKR_CallRef TVKR_CallRegistry::Current() const {
  platform::Lock hold(lock_);
  return current_.lock();
}

}  // namespace callcontrol
