/*
 * Joins the arguments into one lower-cased text and derives the start switches from it by plain
 * substring search, so an argument that merely contains "-debug", such as "--debug", sets the
 * switch as well.
 */
#include "app/process/StartSwitches.h"

#include "base/SysUtils.h"

namespace app {

std::string SwitchText(const std::vector<std::string>& commandLine) {
  std::string text;
  // Index 0 is the program path; starting at 1 keeps a directory name in it from matching a
  // switch.
  for (size_t i = 1; i < commandLine.size(); ++i) {
    if (i > 1) text += ' ';
    text += commandLine[i];
  }
  return base::LowerCase(text);
}

bool HasSwitch(const std::string& switchText, const std::string& word) {
  return switchText.find("/" + word) != std::string::npos || switchText.find("-" + word) != std::string::npos;
}

TStartSwitches ReadStartSwitches(const std::vector<std::string>& commandLine) {
  const std::string text = SwitchText(commandLine);
  TStartSwitches switches;
  switches.Debug = HasSwitch(text, "debug");
  switches.Minimized = HasSwitch(text, "minimized");
  return switches;
}

}  // namespace app
