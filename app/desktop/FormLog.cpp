// The forms' log call.
#include <span>

#include "app/desktop/DesktopTexts.h"
#include "base/core/LogHook.h"
#include "base/log/DebugOutput.h"
#include "platform/DamagedFiles.h"

namespace app {

void LogValues(int Level, std::string_view Module, std::initializer_list<base::FieldValue> Values) {
  const std::string module = Module.empty() ? std::string("QVO") : std::string(Module);
  // The span borrows the caller's list, which outlives this call.
  const std::string text = base::JoinTabFields(std::span<const base::FieldValue>(Values.begin(), Values.size()));
  base::DebugPrint(module, ": ", text);
  base::LogMessage(Level, module, text);
}

// Each note is logged under the empty module, which LogValues turns into "QVO".
std::string LogDamagedFiles() {
  std::string lines;
  for (const std::string& note : platform::TakeDamagedFileNotes()) {
    LogValues(1, "", {"DAMAGED_FILE", note});
    // The break goes before each note but the first, so none is added at the end.
    lines += (lines.empty() ? "" : "\n") + note;
  }
  return lines;
}

}  // namespace app
