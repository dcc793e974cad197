#pragma once
// An owned event of the platform layer (manual or automatic reset) and waiting on several at once.
#include <cstdint>
#include <initializer_list>

#include "platform/Waitables.h"

namespace callcontrol {

class Event {
 public:
  // Result of Wait/WaitAny besides an index.
  static constexpr int kTimeout = -1;
  static constexpr int kFailed = -2;

  Event(bool manualReset, bool signalled);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when signalled within timeoutMs (platform::INFINITE waits without limit).
  bool Wait(uint32_t timeoutMs);
  // True when signalled now; an automatic event is taken by this test.
  bool IsSet() { return Wait(0); }
  platform::HANDLE Handle() const { return handle_; }

  // The index of the first signalled handle, kTimeout, or kFailed (a bad handle, none given).
  static int WaitAny(std::initializer_list<platform::HANDLE> handles, uint32_t timeoutMs);
  static int WaitAny(const platform::HANDLE* handles, uint32_t count, uint32_t timeoutMs);

 private:
  platform::HANDLE handle_;
};

}  // namespace callcontrol
