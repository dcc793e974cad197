#pragma once
// C entries of the message layer for libraries that are not ours and report back to one of our message windows
// (a device library telling a window that its device arrived, or that a key was pressed). The window handle is
// the one its owner gave the library; a stale or foreign handle is refused.
#include <stddef.h>
#include <stdint.h>

#include "platform/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Posts msg with its two parameters to the window. 1 when queued, 0 for a handle that is not a window.
PLATFORM_API int quillet_post_message(void* hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Posts WM_COPYDATA to the window with a copy of `size` bytes of `data` (up to 65536; data may be null when size
// is 0) and the identification value `dwData`. The receiver gets the sender in wParam and a ticket in lParam,
// which platform::TakeCopyData turns into the record. 1 when queued; 0 for a bad window, a size over the limit,
// or when too many records wait unclaimed.
PLATFORM_API int quillet_post_copydata(void* hwnd, uintptr_t sender, uintptr_t dwData, const void* data,
                                       size_t size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <optional>
#include <string>

namespace platform {

constexpr uint32_t WM_COPYDATA = 0x004A;
constexpr size_t kCopyDataMaxSize = 65536;
constexpr size_t kCopyDataMaxPending = 1024;

struct CopyData {
  uintptr_t dwData = 0;
  std::string bytes;
};

// The record behind a WM_COPYDATA ticket, once; nullopt for a ticket that is unknown or was taken already.
PLATFORM_API std::optional<CopyData> TakeCopyData(intptr_t ticket);

}  // namespace platform
#endif
