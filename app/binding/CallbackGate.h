#pragma once
// The gate that a plug-in's callbacks pass before they wait on the GUI thread. A callback waits in a synchronous
// send while the GUI thread runs its handler; if the GUI thread is at that moment inside the plug-in's finalise
// entry, and that entry waits for the very thread that is sending, neither can go on. So a binding closes its gate
// before its finalise entry runs: callbacks that arrive from then on return at once (logged), and those already
// past the gate are served (their sends run on the GUI thread) before the entry is called.
//
// Host-record plug-ins call back with their handle, so their gates are also found by that handle
// (TCallbackPass over a handle); a handle no gate has registered passes freely.
#include <chrono>
#include <condition_variable>

#include "platform/ThreadSafety.h"

namespace app {

// Runs only the sends waiting for the calling thread (nothing posted) for `duration`: a GUI-thread wait that
// keeps plug-in threads blocked in a send to it from waiting too.
void ServeSentMessagesFor(std::chrono::milliseconds duration);

class TCallbackGate {
 public:
  TCallbackGate() = default;
  ~TCallbackGate();
  TCallbackGate(const TCallbackGate&) = delete;
  TCallbackGate& operator=(const TCallbackGate&) = delete;

  // Any thread. True when the callback may go on; Leave must follow. False while the gate is closed.
  bool Enter() TS_EXCLUDES(lock_);
  void Leave() TS_EXCLUDES(lock_);

  // The binding's thread (the GUI thread), before a finalise entry: closes the gate and runs the sends of the
  // callbacks already past it until they have left, for at most `deadline` (the entry is called anyway then).
  // False when the deadline passed with callbacks still inside.
  bool Close(std::chrono::milliseconds deadline = std::chrono::seconds(2)) TS_EXCLUDES(lock_);
  // Opens it again (a new initialise).
  void Open() TS_EXCLUDES(lock_);
  bool Closed() const TS_EXCLUDES(lock_);

  // Makes the gate findable by a plug-in's handle (null: by none).
  void Register(void* handle) TS_EXCLUDES(lock_);

 private:
  mutable platform::Mutex lock_;
  std::condition_variable left_;
  bool closed_ TS_GUARDED_BY(lock_) = false;
  int inside_ TS_GUARDED_BY(lock_) = 0;
  void* handle_ = nullptr;  // changed under the registry's lock
};

// A pass through the gate of the plug-in with `handle`, held for the time of one callback.
class TCallbackPass {
 public:
  explicit TCallbackPass(void* handle);
  explicit TCallbackPass(TCallbackGate& gate);
  ~TCallbackPass();
  TCallbackPass(const TCallbackPass&) = delete;
  TCallbackPass& operator=(const TCallbackPass&) = delete;

  // False when the gate was closed: the callback returns at once.
  bool Passed() const { return passed_; }

 private:
  TCallbackGate* gate_ = nullptr;
  bool passed_ = true;
};

}  // namespace app
