#include "callcontrol/common/LogLevel.h"

#include <exception>
#include <map>
#include <mutex>

#include "base/log/LogHook.h"
#include "base/settings/IniVariables.h"
#include "base/settings/RegSettings.h"

namespace callcontrol {

namespace {

// Deliberately not static objects: the settings manager detaches the bindings at its shutdown, and a level may be
// read until the last static destructor has run. A library that is unloaded frees them in ReleaseLogLevels.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::map<int32_t*, base::tIniPInteger*>*& Bound() {
  static std::map<int32_t*, base::tIniPInteger*>* bound = new std::map<int32_t*, base::tIniPInteger*>();
  return bound;
}

}  // namespace

void ReleaseLogLevels() {
  std::map<int32_t*, base::tIniPInteger*>* bound = nullptr;
  {
    std::lock_guard<std::mutex> guard(Lock());
    std::swap(bound, Bound());
  }
  if (bound == nullptr) return;
  for (auto& [level, binding] : *bound) delete binding;
  delete bound;
}

void RegisterLogLevel(int32_t& level, const std::string& path) {
  std::lock_guard<std::mutex> guard(Lock());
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
