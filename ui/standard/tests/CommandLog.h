#pragma once
// Records control events the way a skinned form reports them: a click as the sender's command ("Click" when it
// has none), a change as "Change", a popup as "Popup", each as "<name>:<command>".
#include <string>
#include <utility>
#include <vector>

#include "ui/core/Control.h"
#include "ui/standard/ClassRegistry.h"

namespace standard_tests {

struct CommandLog {
  std::vector<std::string> entries;

  ui::TNotifyEvent OnClick() {
    return [this](ui::Component& sender) {
      const std::string command = ui::CommandOf(sender);
      entries.push_back(sender.Name() + ":" + (command.empty() ? "Click" : command));
    };
  }
  ui::TNotifyEvent Fixed(const std::string& command) {
    return [this, command](ui::Component& sender) { entries.push_back(sender.Name() + ":" + command); };
  }
  std::vector<std::string> Take() { return std::exchange(entries, {}); }
};

using Log = std::vector<std::string>;

}  // namespace standard_tests
