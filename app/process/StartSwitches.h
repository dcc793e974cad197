#pragma once
// The switches the main window reads while it is made. Each is a word searched, in either spelling and in any
// letter case, anywhere in the arguments (the program's own path does not count).
#include <string>
#include <vector>

namespace app {

struct TStartSwitches {
  bool Debug = false;      // "/debug" or "-debug"
  bool Minimized = false;  // "/minimized" or "-minimized"
};

// The arguments of a command line (the program path first, as SplitCommandLine gives them) joined by blanks and
// lower-cased, without the program path.
std::string SwitchText(const std::vector<std::string>& commandLine);
TStartSwitches ReadStartSwitches(const std::vector<std::string>& commandLine);
// "/<word>" or "-<word>" (word in lower case) anywhere in SwitchText.
bool HasSwitch(const std::string& switchText, const std::string& word);

// The show command of the first window: 7 (minimised without activation) with "/minimized", else 1 (normal).
constexpr int kShowMinNoActive = 7;
constexpr int kShowNormal = 1;

}  // namespace app
