#pragma once
// The call-control library's small exports that belong to no channel (VKR_SetLoggingHandlerEx, VKR_GetVersion,
// VKR_MaxControllerCount, VKR_MaxChannelCount, declared with the others in callcontrol/VkrExports.h), and what the
// library does when it is loaded. The deliverable exports these names; its load constructor calls
// VKR_OnLibraryLoad.
#include <cstdint>

#include "callcontrol/VkrExports.h"

namespace callcontrol {

constexpr uint32_t kLibraryVersion = 0x30001;

// Log files older than seven days go, and log lines show the thread id.
void VKR_OnLibraryLoad();

}  // namespace callcontrol
