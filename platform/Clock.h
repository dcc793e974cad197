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

// The beat of unhurried periodic looks: the ticks that are multiples of kBeatMs (21 steps of 250 ms). A look that
// may come anywhere in a stretch of time takes the first beat in it, so the looks of one process share their
// wake-ups instead of each waking it at a time of its own.
constexpr uint32_t kBeatMs = 5250;
// Milliseconds from `now` (a tick) to the first beat at least `least` ms away.
inline uint32_t MsToBeat(uint32_t now, uint32_t least) {
  const uint64_t earliest = uint64_t{now} + least;
  const uint64_t beat = (earliest + kBeatMs - 1) / kBeatMs * kBeatMs;
  return static_cast<uint32_t>(beat - now);
}

}  // namespace platform
