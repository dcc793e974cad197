#include "base/core/LogHook.h"

namespace base {

// Constant-initialised, so the debug handler is in force before any other unit's start-up code logs.
std::atomic<LogHookFn> LogHook{&DebugLogHook};

void LogMessage(int32_t Level, const char* Module, const char* Text) {
  LogHookFn hook = LogHook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  hook(Level, Module ? Module : "", Text ? Text : "", 0);
}

}  // namespace base
