// Verbose logging on or off (the call-control library's trace and the machine's logging levels), and the
// connection speed.
#include <filesystem>

#include "app/desktop/DesktopTexts.h"
#include "app/forms/CommandHelpers.h"
#include "app/forms/CommandTable.h"
#include "app/forms/DesktopForm.h"
#include "app/forms/MenuCommands.h"
#include "base/Exceptions.h"
#include "base/SysUtils.h"
#include "base/log/LogManager.h"
#include "base/settings/RegSettings.h"
#include "platform/registry/RegIniFile.h"
#include "platform/registry/Registry.h"
#include "ui/standard/Menus.h"

namespace app {

// The size is part of the declaration, so it has to change together with the list. With fewer
// names than the size, the remaining entries would be null pointers, and the loop below would use
// them as value names.
const char* const kVerboseLoggingModules[11] = {"SYSSTATS", "VKR", "VKR_IM", "CHANNEL", "YMT",         "WBQ",
                                                "XQT",      "QVO", "SIP",    "SUBSCRIPTION", "WATCHER"};

// Returns the names of the values it really wrote, so a second call with the same On returns an
// empty list.
std::vector<std::string> WriteVerboseLoggingLevels(platform::RegIniFile& Key, bool On) {
  std::vector<std::string> written;
  const int32_t level = On ? 9 : 1;
  for (const char* module : kVerboseLoggingModules) {
    int32_t now = 0;
    // A missing or unreadable level fails the parse and is written like a wrong one. With On, a
    // stored "9" is skipped and "1" is replaced.
    if (platform::ParseInt32(Key.ReadString("Logging", module, ""), now) && now == level) continue;
    Key.WriteInteger("Logging", module, level);
    written.push_back(module);
  }
  // This does not depend on On. A missing value or 8 becomes 3, while any other entry, such as
  // "14", is kept.
  const std::string days = Key.ReadString("Logging", "DeleteDaysOld", "");
  int32_t value = 0;
  if (days.empty() || (platform::ParseInt32(days, value) && value == 8)) {
    Key.WriteInteger("Logging", "DeleteDaysOld", 3);
    written.push_back("DeleteDaysOld");
  }
  return written;
}

namespace command_actions {

// An argument other than the two words leaves the setting as it is, but the codecs are updated all
// the same.
void SetConnection(TCommandContext& C) {
  if (C.Desktop() == nullptr) return;
  if (C.Desktop()->Login().LowBandwidth) {
    if (base::SameText(C.Arg, "DIALUP")) C.Desktop()->Login().LowBandwidth->SetValue("1");
    if (base::SameText(C.Arg, "BROADBAND")) C.Desktop()->Login().LowBandwidth->SetValue("0");
  }
  C.Desktop()->UpdateCodecs();
}

// The menu item's tick is the state that gets switched, so a skin without the item makes the
// command do nothing. Tick and setting change before the try block and keep their new state if a
// later step throws.
void VerboseLogging(TCommandContext& C) {
  auto* item = SkinFind<ui::TMenuItem>(C.Main, "M_VerboseLogging");
  if (item == nullptr) return;
  item->Checked = !item->Checked;
  const bool on = item->Checked;
  TQVO_MainDesktopForm* desk = C.Desktop();
  if (desk != nullptr && desk->Login().VerboseLogging) desk->Login().VerboseLogging->SetValue(on);
  try {
    if (desk != nullptr && desk->Login().VkrLibrary) {
      std::string trace;
      // The trace goes beside the log file: "/x/a.log" gives "/x/a.trc". When switched off, the
      // name stays empty and the level is "-1".
      if (on) trace = std::filesystem::path(base::LogManager()->GetLogFileName()).replace_extension(".trc").string();
      desk->Login().VkrLibrary->SIP_SetProperty(desk->Login().VkrChannel, "Logging_Filename", trace.c_str());
      desk->Login().VkrLibrary->SIP_SetProperty(desk->Login().VkrChannel, "Logging_Level", on ? "9" : "-1");
    }
    // The machine's key is not made here: without it the levels stay as they are.
    const std::string key = base::RegistryBasePath();
    platform::Registry machine(platform::RegRoot::LocalMachine);
    if (!machine.KeyExists(key)) {
      Log(3, "", {"MainForm.HandleCommand", "VerboseLogging", "no machine settings key; levels unchanged", key});
      return;
    }
    platform::RegIniFile levels(platform::RegRoot::LocalMachine, key);
    const std::vector<std::string> written = WriteVerboseLoggingLevels(levels, on);
    // The number logged is that of the values changed, so 0 means that the levels were already
    // right.
    Log(5, "", {"MainForm.HandleCommand", "VerboseLogging", on ? "on" : "off", std::to_string(written.size())});
  } catch (const std::exception& e) {
    Log(1, "", {"MainForm.HandleCommand", "VerboseLogging", base::ExceptionClassName(e), base::ExceptionMessage(e)});
  }
}

}  // namespace command_actions
}  // namespace app
