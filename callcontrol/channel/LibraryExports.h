#pragma once
// The call-control library's small exports that belong to no channel, and what the library does when it is
// loaded. The deliverable exports these names; its load constructor calls VKR_OnLibraryLoad.
#include <cstdint>

#include "base/log/LogHook.h"

#define VKR_API extern "C" __attribute__((visibility("default")))

// The handler becomes the library's LogHook: every log line of the library goes to it. Returns -1 (true).
VKR_API int32_t VKR_SetLoggingHandlerEx(base::LogHookFn Handler);
// 0x30001
VKR_API uint32_t VKR_GetVersion();
// 1
VKR_API int32_t VKR_MaxControllerCount();
// 1, whatever the controller.
VKR_API int32_t VKR_MaxChannelCount(int32_t Controller);

namespace callcontrol {

constexpr uint32_t kLibraryVersion = 0x30001;

// Log files older than seven days go, and log lines show the thread id.
void VKR_OnLibraryLoad();

}  // namespace callcontrol
