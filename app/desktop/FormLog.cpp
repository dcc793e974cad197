// The forms' log call.
#include <span>

#include "app/desktop/DesktopTexts.h"
#include "base/core/LogHook.h"
#include "base/log/DebugOutput.h"

namespace app {

void LogValues(int Level, std::string_view Module, std::initializer_list<base::FieldValue> Values) {
  const std::string module = Module.empty() ? std::string("QVO") : std::string(Module);
  const std::string text = base::JoinTabFields(std::span<const base::FieldValue>(Values.begin(), Values.size()));
  base::DebugPrint(module, ": ", text);
  base::LogMessage(Level, module, text);
}

}  // namespace app
