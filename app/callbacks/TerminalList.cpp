/*
 * Keeps non-owning binding pointers in the order added, without nulls or duplicates, and returns
 * copies so that callers can walk a result without holding Lock.
 */
#include "app/callbacks/TerminalList.h"

#include <algorithm>

#include "app/callbacks/LibraryCallbacks.h"

namespace app {

void TTerminalList::Add(TQVO_KZT_Library* Binding) {
  platform::Lock guard(Lock);
  if (Binding && std::find(items_.begin(), items_.end(), Binding) == items_.end()) items_.push_back(Binding);
}

void TTerminalList::Remove(TQVO_KZT_Library* Binding) {
  platform::Lock guard(Lock);
  items_.erase(std::remove(items_.begin(), items_.end(), Binding), items_.end());
}

std::vector<TQVO_KZT_Library*> TTerminalList::Items() const {
  platform::Lock guard(Lock);
  return items_;
}

TTerminalList::TFound TTerminalList::Find(void* Terminal) {
  TFound found;
  platform::Lock guard(Lock);
  for (TQVO_KZT_Library* binding : items_) {
    // A null handle matches nothing, not even a binding whose own handle is null.
    if (!Terminal || binding->Terminal() != Terminal) continue;
    // The pass is taken under Lock, so Remove cannot complete between the match and the pass.
    auto pass = std::make_unique<TCallbackPass>(binding->Gate);
    if (pass->Passed())
      found.emplace_back(binding, std::move(pass));
    else
      CallbackLog(3, "", {"KZT_Event", "dropped while the terminal is finalised"});
  }
  return found;
}

}  // namespace app
