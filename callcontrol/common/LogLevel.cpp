#include "callcontrol/common/LogLevel.h"

#include <exception>
#include <map>
#include <mutex>

#include "base/log/LogHook.h"
#include "base/settings/IniVariables.h"
#include "base/settings/RegSettings.h"
#include "platform/ThreadSafety.h"

namespace callcontrol {

namespace {

// Deliberately not static objects: the settings manager detaches the bindings at its shutdown, and a level may be
// read until the last static destructor has run. A library that is unloaded frees them in ReleaseLogLevels.
platform::Mutex& Lock() {
  static platform::Mutex lock;
  return lock;
}

std::map<int32_t*, base::tIniPInteger*>*& Bound() TS_REQUIRES(Lock()) {
  static std::map<int32_t*, base::tIniPInteger*>* bound = new std::map<int32_t*, base::tIniPInteger*>();
  return bound;
}

}  // namespace

void ReleaseLogLevels() {
  std::map<int32_t*, base::tIniPInteger*>* bound = nullptr;
  {
    platform::Lock guard(Lock());
    std::swap(bound, Bound());
  }
  if (bound == nullptr) return;
  for (auto& [level, binding] : *bound) delete binding;
  delete bound;
}

void RegisterLogLevel(int32_t& level, const std::string& path) {
  platform::Lock guard(Lock());
  auto* bound = Bound();
  if (bound == nullptr) return;  // the library is being unloaded
  if (bound->count(&level)) return;
  (*bound)[&level] = nullptr;
  try {
    (*bound)[&level] = new base::tIniPInteger(&level, path, level, "hklm" + base::RegistryBasePath());
  } catch (const std::exception& e) {
    base::LogMessage(1, "SETTINGS", path + "\tWARNING\t" + e.what());
  }
}

}  // namespace callcontrol
