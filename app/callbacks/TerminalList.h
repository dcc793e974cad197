#pragma once
// The desktop form's terminal list: the terminal bindings it has loaded. The GUI thread adds and removes them; a
// terminal plug-in's event callback searches the list from its own thread.
#include <memory>
#include <utility>
#include <vector>

#include "app/binding/PluginLibraries.h"
#include "platform/ThreadSafety.h"

namespace app {

class TTerminalList {
 public:
  // A binding found for an event, with its pass through the binding's gate, held until the event is served.
  using TFound = std::vector<std::pair<TQVO_KZT_Library*, std::unique_ptr<TCallbackPass>>>;

  void Add(TQVO_KZT_Library* Binding) TS_EXCLUDES(Lock);
  void Remove(TQVO_KZT_Library* Binding) TS_EXCLUDES(Lock);
  std::vector<TQVO_KZT_Library*> Items() const TS_EXCLUDES(Lock);
  // Every binding whose terminal handle is `Terminal` and whose gate is open, searched under the lock.
  TFound Find(void* Terminal) TS_EXCLUDES(Lock);

  // Held by the searches; the GUI thread may hold it across calls into the bindings (the tone update), which is
  // why a callback releases it before it waits on the GUI thread.
  mutable platform::Mutex Lock;

 private:
  std::vector<TQVO_KZT_Library*> items_ TS_GUARDED_BY(Lock);
};

}  // namespace app
