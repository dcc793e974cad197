#pragma once
// A 32-bit millisecond tick and sleeping.
#include <cstdint>

#include "platform/Export.h"

namespace platform {

// Milliseconds from CLOCK_MONOTONIC, wrapping at 2^32 (about 49.7 days).
PLATFORM_API uint32_t GetTickCount();
// Milliseconds from `earlier` to `later`, right across one wrap of the tick.
inline uint32_t TickDiff(uint32_t later, uint32_t earlier) { return later - earlier; }
// True when `deadline` (a tick) has been reached at `now`, for deadlines less than 2^31 ms away.
inline bool TickReached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }
PLATFORM_API void Sleep(uint32_t milliseconds);

}  // namespace platform
