/*
 * Builds and takes apart the ";"-separated text of the service messages and holds the log level
 * the service classes share. BuildWqmMessage and WqmField rely on the same separator, and
 * AnnouncedAddress completes an address field once it has been read out. The text functions keep
 * no state. The level is a single integer, accessed atomically, which starts at 5 until
 * WqmClassesSetup ties it to the machine settings.
 */
#include "framework/wqm/WqmMessage.h"

#include <atomic>
#include <mutex>

#include "base/Fields.h"
#include "base/SysUtils.h"
#include "base/log/LogHook.h"
#include "base/log/LogManager.h"
#include "base/settings/IniVariables.h"
#include "base/sys/SysPaths.h"

namespace framework::wqm {

namespace {

int32_t logLevel = 5;  // written by the settings manager through an atomic reference

std::string baseNameWithoutExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only the last extension goes, so "core.so.1" becomes "core.so"; a name whose only dot comes
  // first, such as ".tool", stays whole.
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

std::string BuildWqmMessage(uint16_t Code, std::string_view Group, std::string_view Service, std::string_view Host,
                            std::string_view Address, std::string_view Payload) {
  std::string text = base::UIntToHex(Code, 4);
  for (std::string_view field : {Group, Service, Host, Address, Payload}) {
    // An empty field still gets its separator, so positions stay fixed: 0xE001 with service "S",
    // address "H:1" and payload "PAY" gives "E001;;S;;H:1;PAY".
    text += ';';
    text += field;
  }
  return text;
}

std::string WqmField(std::string_view Fields, int Index) { return base::GetField(';', Fields, Index); }

std::string CutOutgoingText(std::string_view Text) {
  std::string_view cut = Text.substr(0, kMaxReplyLength);
  if (size_t zero = cut.find('\0'); zero != std::string_view::npos) cut = cut.substr(0, zero);
  return std::string(cut);
}

std::string AnnouncedAddress(std::string_view Field, std::string_view SenderHost, bool RequirePort) {
  std::string address(Field);
  if (address.empty()) return address;
  // ":2000" heard from SRV7 becomes "SRV7:2000".
  if (base::Trim(base::GetField(':', address, 0)).empty()) {
    address = std::string(SenderHost) + ":" + base::GetField(':', address, 1);
  }
  if (RequirePort && base::Trim(base::GetField(':', address, 1)).empty()) address.clear();
  return address;
}

int32_t WqmLogLevel() { return std::atomic_ref<int32_t>(logLevel).load(std::memory_order_relaxed); }

void SetWqmLogLevel(int32_t Level) { std::atomic_ref<int32_t>(logLevel).store(Level, std::memory_order_relaxed); }

void WqmClassesSetup() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Caught inside the callable, because an exception that left it would make call_once run the
    // set-up again at the next call.
    try {
      base::LogManagerLimitAge(static_cast<double>(base::Now()) - 7.0);
      base::LogManagerShowThreadId(true);
      std::string program = baseNameWithoutExtension(base::ProgramPath());
      std::string module = baseNameWithoutExtension(base::OwnModulePath());
      if (program.empty() || module.empty()) return;
      if (base::SameText(module, program)) module = "LOGGING";
      // Lives as long as the module that holds it: a library that is unloaded frees it with its other statics
      // (it only unregisters, and a manager that has shut down has already let it go).
      static base::tIniPInteger binding(&logLevel, module + "\\WQM_Classes_LogLevel", 0,
                                        "HKLM\\SOFTWARE\\LUMOX\\" + program);
    } catch (...) {
      base::LogCaughtException("WQM", "LOG_LEVEL_BINDING");
    }
  });
}

}  // namespace framework::wqm
