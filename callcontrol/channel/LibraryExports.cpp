#include "callcontrol/channel/LibraryExports.h"

#include "base/log/LogManager.h"
#include "callcontrol/perfmon/PerfMonMngr.h"

VKR_API int32_t VKR_SetLoggingHandlerEx(base::LogHookFn Handler) {
  base::LogHook.store(Handler);
  return -1;
}

VKR_API uint32_t VKR_GetVersion() { return callcontrol::kLibraryVersion; }

VKR_API int32_t VKR_MaxControllerCount() { return 1; }

VKR_API int32_t VKR_MaxChannelCount(int32_t) { return 1; }

namespace callcontrol {

void VKR_OnLibraryLoad() {
  try {
    base::LogManagerLimitAge(7);
    base::LogManagerShowThreadId(true);
  } catch (...) {
    // Loading never fails for the sake of log settings.
  }
  // The performance monitor runs from here until the library unloads, when its destructor stops and joins it.
  static tPerfMonMngr monitor(PerformanceFigures());
  monitor.Start();
}

}  // namespace callcontrol
