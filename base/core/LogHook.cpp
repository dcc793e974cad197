#include "base/core/LogHook.h"

#include <exception>

#include "base/Exceptions.h"

namespace base {

// Constant-initialised, so the debug handler is in force before any other unit's start-up code logs.
std::atomic<LogHookFn> LogHook{&DebugLogHook};

void LogMessage(int32_t Level, const char* Module, const char* Text) {
  LogHookFn hook = LogHook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  hook(Level, Module ? Module : "", Text ? Text : "", 0);
}

void LogCaughtException(const char* Module, const std::string& Where) noexcept {
  try {
    LogMessage(0, Module, "EXCEPTION\t" + Where + "\t" + ExceptionMessage(std::current_exception()));
  } catch (...) {
    // out of memory while logging: there is no other channel to report it on
  }
}

}  // namespace base
