#pragma once
// The one logging entry point of every own unit. Each deliverable links the base library statically and so
// has its own hook: the main program's log manager installs its handler, a library installs the handler its
// host passes in, and until then the debug output handler is in force.
#include <atomic>
#include <cstdint>
#include <string>

namespace base {

// A log handler. A plain C function type, because hosts and libraries hand it to each other. It must be
// callable from any thread and must not throw.
extern "C" {
typedef int32_t (*LogHookFn)(int32_t Level, const char* Module, const char* Text, uint32_t Flags);
}

// The current handler; nullptr means "log nothing". Starts as DebugLogHook.
extern std::atomic<LogHookFn> LogHook;

// Calls the current handler with (Level, Module, Text, 0); does nothing when no handler is set.
// A null Module or Text is passed on as the empty text.
void LogMessage(int32_t Level, const char* Module, const char* Text);
inline void LogMessage(int32_t Level, const std::string& Module, const std::string& Text) {
  LogMessage(Level, Module.c_str(), Text.c_str());
}

// For a catch-all: logs the exception being handled at level 0 under Module as "EXCEPTION\t<Where>\t<message>"
// ("unknown error" for one that is no std::exception). Never throws.
void LogCaughtException(const char* Module, const std::string& Where) noexcept;

// Handler that sends Module immediately followed by Text to the debug viewers; returns -1.
int32_t DebugLogHook(int32_t Level, const char* Module, const char* Text, uint32_t Flags);

}  // namespace base
