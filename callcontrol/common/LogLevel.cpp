#include "callcontrol/common/LogLevel.h"

#include <exception>
#include <map>
#include <mutex>

#include "base/log/LogHook.h"
#include "base/settings/IniVariables.h"
#include "base/settings/RegSettings.h"

namespace callcontrol {

void RegisterLogLevel(int32_t& level, const std::string& path) {
  static std::mutex lock;
  // Deliberately never freed: the settings manager detaches them at its shutdown, and a level may be read until
  // the last static destructor has run.
  static std::map<int32_t*, base::tIniPInteger*>* bound = new std::map<int32_t*, base::tIniPInteger*>();
  std::lock_guard<std::mutex> guard(lock);
  if (bound->count(&level)) return;
  (*bound)[&level] = nullptr;
  try {
    (*bound)[&level] = new base::tIniPInteger(&level, path, level, "hklm" + base::RegistryBasePath());
  } catch (const std::exception& e) {
    base::LogMessage(1, "SETTINGS", path + "\tWARNING\t" + e.what());
  }
}

}  // namespace callcontrol
